/*
 * Lets storage code treat the library folder, events and shoe-box folders alike, by switching on
 * the type of a runtime ID and forwarding to the typed node. Alongside this it offers locking for
 * a pair of URLs, tests on disk entries that run on a worker, and checks on stored paths and file
 * names. A move typically finds the owner of a file, takes its URL, locks both places and then
 * tests the entry under that lock.
 */
#include "librarystorage/storage/ContainerAccess.h"

#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>

#include "core/log/Log.h"
#include "core/runtime/WorkerPool.h"
#include "librarystorage/storage/FreeNames.h"

namespace quillo {
namespace {

constexpr LogChannel logger("bramo.library.storage.librarystoragefolder");

} // namespace

// Whatever is not an event is taken for a shoe-box folder, so the library root must not be passed
// in.
std::vector<Node<FileNodeData>> filesOf(RuntimeNodeID container)
{
    if (container.type() == nodeTypeIndex<EventNodeData>)
        return filesOf(Node<EventNodeData>(container));
    return filesOf(Node<ShoeBoxFolderNodeData>(container));
}

RuntimeNodeID ownerOf(Node<FileNodeData> file) { return Library::forNode(file.runtimeID()).getOwner(file).runtimeID(); }

std::vector<RuntimeNodeID> ownersOf(const std::vector<Node<FileNodeData>>& files)
{
    std::vector<RuntimeNodeID> owners;
    for (const auto file : files)
        if (const RuntimeNodeID owner = ownerOf(file))
            owners.push_back(owner);
    // Sorted first because unique drops only neighbouring equals: owners 7, 3, 7 become 3, 7, 7
    // and then 3, 7. The result is therefore in ID order, not in the order of the files.
    std::sort(owners.begin(), owners.end());
    owners.erase(std::unique(owners.begin(), owners.end()), owners.end());
    return owners;
}

URLNode tryContainerURL(RuntimeNodeID container)
{
    switch (container.type()) {
    case nodeTypeIndex<RootNodeData>:
        return Node<RootNodeData>(container).tryGetURL();
    case nodeTypeIndex<EventNodeData>:
        return Node<EventNodeData>(container).tryGetURL();
    case nodeTypeIndex<ShoeBoxFolderNodeData>:
        return Node<ShoeBoxFolderNodeData>(container).tryGetURL();
    default:
        return {};
    }
}

// The throwing form of tryContainerURL. It tells two cases apart: a node of a kind that cannot
// hold files, and a proper container that has no folder at present.
URLNode containerURL(RuntimeNodeID container)
{
    if (container.type()
            != nodeTypeIndex<
                RootNodeData> && container.type() != nodeTypeIndex<EventNodeData> && container.type() != nodeTypeIndex<ShoeBoxFolderNodeData>)
        throw std::runtime_error("Files can only be placed in events, shoe-box folders and the library folder");
    if (URLNode url = tryContainerURL(container))
        return url;
    throw std::runtime_error("The container of the file has no folder");
}

// For the library root, which containerURL does accept, this does nothing, and the same goes for
// removeFromContainer.
void addToContainer(RuntimeNodeID container, Node<FileNodeData> file)
{
    if (container.type() == nodeTypeIndex<EventNodeData>)
        Node<EventNodeData>(container).files().add(file);
    else if (container.type() == nodeTypeIndex<ShoeBoxFolderNodeData>)
        Node<ShoeBoxFolderNodeData>(container).files().add(file);
}

void removeFromContainer(RuntimeNodeID container, Node<FileNodeData> file)
{
    if (container.type() == nodeTypeIndex<EventNodeData>)
        Node<EventNodeData>(container).files().remove(file);
    else if (container.type() == nodeTypeIndex<ShoeBoxFolderNodeData>)
        Node<ShoeBoxFolderNodeData>(container).files().remove(file);
}

URLLock writeLockBoth(URLNode a, URLNode b)
{
    // When one URL lies inside the other, only the outer one is locked, as that covers both. For
    // "/lib" and "/lib/.trash" the lock is on "/lib" alone. Unrelated URLs are requested in a
    // single call rather than one after the other.
    if (a == b || a.isAncestorOf(b))
        return writeLockURLNodes({a});
    if (b.isAncestorOf(a))
        return writeLockURLNodes({b});
    return writeLockURLNodes({a, b});
}

bool entryExists(URLNode url)
{
    return runInWorker([path = url.toNativePath()] {
        // lstat looks at the entry itself, so a symbolic link counts as existing even when its
        // target is gone. Any error, not just a missing entry, reads as false.
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0;
    });
}

bool isRegularFile(URLNode url)
{
    return runInWorker([path = url.toNativePath()] {
        struct stat info {};
        // A symbolic link is not a regular file here, even if it points to one.
        return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    });
}

// Judges only the start of the path: it must not be empty, absolute or begin with two dots, so a
// name like "..x" is refused as well.
bool isLayoutPath(std::string_view path) { return !path.empty() && path.front() != '/' && !path.starts_with(".."); }

std::string plainFilename(Node<FileNodeData> file, const std::string& name)
{
    // Without the flag the name is left alone, because "Trip (2).jpg" may be the file's own name.
    if (!file.flags().deduplicatedFilename())
        return name;
    logger.diagnostic("pure name {}", name);
    const NameParts parts = splitName(name);
    const auto blank = parts.stem.rfind(' ');
    // For "IMG (2).jpg" the stem is "IMG (2)" and the last blank is at 3. The size 7 exceeds 5, so
    // reading the character at 4 is in range, and the result is "IMG.jpg". A stem ending in " ("
    // fails the size test and keeps its name.
    if (blank != std::string::npos && parts.stem.size() > blank + 2 && parts.stem[blank + 1] == '('
        && parts.stem.back() == ')')
        return parts.stem.substr(0, blank) + parts.extension;
    logger.diagnostic("Filename is marked as deduplicated but doesn't contain incremented number: {}", name);
    return name;
}

} // namespace quillo
