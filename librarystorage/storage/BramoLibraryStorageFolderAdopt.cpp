// Adopting files that lie (or are about to lie) in a container folder.
#include <set>
#include <stdexcept>

#include "base/url/URLEncoding.h"

#include "core/bytes/AllZero.h"
#include "core/log/Log.h"
#include "core/runtime/Task.h"
#include "core/text/Utf8.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/storage/ContainerAccess.h"

namespace quillo {
namespace {

// Takes files of an event or shoe-box folder into the library as new nodes; the file contents are
// not touched here. Both public overloads run one template that works in two passes. The first
// checks every path and asks the disk whether the file is there, and a bad path throws before any
// node exists. The second creates the nodes and adds them to the container together; a file
// refused there just gets an empty node in the result.
constexpr LogChannel logger("bramo.library.storage.librarystoragefolder");

// Works on the decoded name, since bad bytes can hide behind percent escapes: "%C3%A9" decodes to
// a valid "é" and passes, while "%FF" decodes to a byte that UTF-8 never uses.
bool isValidUtf8Path(const URLPath& path)
{
    for (const auto& segment : path.segments()) {
        const std::string name = decodePercent(segment.name);
        if (toValidUtf8(name) != name)
            return false;
    }
    return true;
}

// Whether a segment is "." or "..", in any spelling.
bool hasDotSegment(const URLPath& path)
{
    for (const auto& segment : path.segments())
        if (dotSegmentKind(segment.name) != DotSegment::none)
            return true;
    return false;
}

} // namespace

std::vector<Node<FileNodeData>> BramoLibraryStorageFolder::adoptFiles(
    Node<EventNodeData> container, std::vector<AdoptedFileInfo>& files)
{
    return doAdoptFiles(container, files);
}

std::vector<Node<FileNodeData>> BramoLibraryStorageFolder::adoptFiles(
    Node<ShoeBoxFolderNodeData> container, std::vector<AdoptedFileInfo>& files)
{
    return doAdoptFiles(container, files);
}

template <class T>
std::vector<Node<FileNodeData>> BramoLibraryStorageFolder::doAdoptFiles(
    Node<T> container, std::vector<AdoptedFileInfo>& files)
{
    const URLNode base = container.url();
    const auto outside = [] { return std::runtime_error("Adopted file must be within the parent folder"); };
    std::vector<URLPath> paths(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        AdoptedFileInfo& info = files[i];
        if (info.subPath.empty())
            continue;
        if (!isLayoutPath(info.subPath))
            throw outside();
        paths[i] = URLPath::parse(info.subPath);
        if (hasDotSegment(paths[i]))
            throw outside();
        // The flag is written into the caller's own entry. A file the caller already marks as
        // missing is not looked up on disk.
        if (!info.localFlags.has(LocalFileFlag::missing) && !entryExists(base / paths[i]))
            info.localFlags.set(LocalFileFlag::missing, true);
    }

    // Finding the path free and creating its node must not be split by another task, or both could
    // adopt the same file.
    const YieldLock noOtherTask;
    Library& lib = library();
    std::set<std::string> seen;
    std::vector<Node<FileNodeData>> result;
    std::vector<Node<FileNodeData>> created;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const AdoptedFileInfo& info = files[i];
        const URLPath& path = paths[i];
        Node<FileNodeData> node;
        // For the paths "a.jpg", "a.jpg" and "" the result is a node and two empty nodes: insert()
        // reports the repeat, and the empty path never gets that far.
        if (!info.subPath.empty() && seen.insert(info.subPath).second) {
            if (!isValidUtf8Path(path)) {
                logger.error("Adopting file with invalid Unicode path: {}", info.subPath);
            } else if (lib.getNodeByURL(base / path)) {
                logger.warn("Attempt to adopt a file that is already part of the library: {}", info.subPath);
            } else {
                FileNodeData data;
                data.path = NodePath(Text(info.subPath));
                data.localFlags = info.localFlags;
                data.flags = info.flags;
                data.checksum = info.checksum;
                data.weakChecksum = info.weakChecksum;
                // An all-zero checksum counts as not known. deferChecksum excuses only the strong
                // one; without a weak checksum the file is marked for checking in any case.
                if ((isAllZero(info.checksum) && !info.localFlags.has(LocalFileFlag::deferChecksum))
                    || isAllZero(info.weakChecksum))
                    data.localFlags.set(LocalFileFlag::checkForChanges, true);
                node = lib.create(std::move(data), NodeID::generate());
                created.push_back(node);
            }
        }
        // Pushed for refused files too, so that result[i] belongs to files[i].
        result.push_back(node);
    }
    if (!created.empty()) {
        container.files().add(created);
        m_filesAddedSignal();
    }
    return result;
}

} // namespace quillo
