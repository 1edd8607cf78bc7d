/*
 * Publishes a flat list of folder and file entries that peers browse by virtual path. setFiles
 * builds that list together with a map from virtual to real paths, compares it with the earlier
 * list, and sends the differences through a signal that wakes the waitForChanges calls in
 * progress. getFileInfo and listDirectory scan the list, while readFile needs just the map. These
 * three also record the time of contact, which waitForChanges does not.
 */
#include "librarystorage/files/VirtualFileAPI.h"

#include <chrono>
#include <unordered_map>

#include "base/net/Http.h"
#include "core/log/Log.h"
#include "core/runtime/ManualEvent.h"
#include "librarybase/pairing/PairingStore.h"
#include "librarystorage/files/FilePaths.h"
#include "librarystorage/files/FileRangeStream.h"

namespace quillo::files {

namespace {

constexpr LogChannel virtualFilesLog("bramo.sync.virtualfileapi");

[[noreturn]] void notPublished() { throw HttpStatusError(404, "Not Found"); }

// The empty name marks the root. Listings and comparisons skip such an entry, so the root is
// neither its own child nor ever reported as changed.
FileInfo rootEntry()
{
    FileInfo root;
    root.directory = "/";
    root.isDirectory = true;
    return root;
}

// Logs how long a call took when it ends, also by a failure.
class CallTimer {
public:
    CallTimer(std::string_view operation, std::string what)
        : m_operation(operation), m_what(std::move(what)), m_start(currentTime())
    {
    }
    ~CallTimer()
    {
        const std::chrono::duration<double, std::milli> spent = currentTime() - m_start;
        virtualFilesLog.diagnostic("### {} {} processed in {:.3f} ms", m_operation, m_what, spent.count());
    }
    CallTimer(const CallTimer&) = delete;
    CallTimer& operator=(const CallTimer&) = delete;

private:
    // Not copied, so the text has to outlive the timer; the callers here pass literals.
    std::string_view m_operation;
    std::string m_what;
    MonoTime m_start;
};

// A NUL cannot occur in a file name, so it keeps the two parts apart: without it "/a" with "bc"
// and "/ab" with "c" would share a key.
std::string itemKey(const FileInfo& item) { return item.directory.string() + '\0' + item.name; }

std::string itemPath(const FileInfo& item)
{
    return internetPathOf(item.directory / item.name);
}

} // namespace

VirtualFileAPI::VirtualFileAPI(const PairingStore& pairingStore) : m_pairingStore(pairingStore), m_files{rootEntry()}
{
}

void VirtualFileAPI::setFiles(const std::vector<VirtualFile>& files)
{
    // The new state is built aside. A malformed virtual folder throws from the parser before any
    // member has changed, so the earlier list stays published.
    std::vector<FileInfo> tree{rootEntry()};
    std::unordered_map<std::string, std::size_t> folders; // native path -> entry
    std::map<std::string, std::filesystem::path> realPaths;
    for (const VirtualFile& file : files) {
        const FilePath folder = parseFilePath(InternetPath{file.virtualDirectory});
        FilePath walked;
        // Each level of the folder gets an entry once: "/a/b" adds "a" in "/" and then "b" in
        // "/a", and a later "/a/c" adds only "c". A file directly in "/" adds no folder.
        for (const std::string& segment : folder.segments) {
            const std::filesystem::path parent = walked.native();
            walked.segments.push_back(segment);
            if (folders.contains(walked.native().string()))
                continue;
            FileInfo entry;
            entry.name = segment;
            entry.directory = parent;
            entry.isDirectory = true;
            // A folder has no time of its own here; it takes that of the first file leading to it,
            // so the order of the files can alter it.
            entry.timeModified = entry.timeCreated = file.fileModified;
            folders.emplace(walked.native().string(), tree.size());
            tree.push_back(std::move(entry));
        }
        FileInfo entry;
        entry.name = file.name;
        entry.directory = folder.native();
        entry.size = file.size;
        entry.timeModified = entry.timeCreated = file.fileModified;
        entry.isFile = true;
        entry.hidden = file.name.starts_with('.');
        // The key is the same native form that readFile computes from a request, without a
        // trailing slash.
        realPaths[(folder.native() / file.name).string()] = file.directory / file.name;
        tree.push_back(std::move(entry));
    }
    // The comparison needs the old list, so it precedes the move. Both members are replaced before
    // the signal fires, so a peer that reacts to the notice finds the new state.
    std::vector<FileChange> changes = createDiff(m_files, tree);
    m_files = std::move(tree);
    m_virtualPathToPath = std::move(realPaths);
    if (!changes.empty())
        m_filesChanged.emit(changes);
}

std::vector<FileChange> VirtualFileAPI::createDiff(const std::vector<FileInfo>& before,
                                                   const std::vector<FileInfo>& after)
{
    // Holds pointers into "before", which must stay unchanged until the end of the call.
    std::unordered_map<std::string, const FileInfo*> earlier;
    for (const FileInfo& item : before)
        earlier.emplace(itemKey(item), &item);
    std::vector<FileChange> changes;
    for (const FileInfo& item : after) {
        if (item.name.empty())
            continue;
        auto found = earlier.find(itemKey(item));
        if (found == earlier.end())
            changes.push_back({DirectoryChangeType::added, itemPath(item)});
        else if (!(*found->second == item))
            changes.push_back({DirectoryChangeType::modified, itemPath(item)});
        // Matched items are struck out, so what is left in the map has vanished. From "a" and "b"
        // to a changed "b" and a new "c", this gives "b" modified, "c" added and then "a" removed.
        if (found != earlier.end())
            earlier.erase(found);
    }
    // Walks the list rather than the map, so that removals come in list order and not in hash
    // order.
    for (const FileInfo& item : before) {
        if (!item.name.empty() && earlier.contains(itemKey(item)))
            changes.push_back({DirectoryChangeType::removed, itemPath(item)});
    }
    return changes;
}

void VirtualFileAPI::notifyCommunication()
{
    // Stored before the signal, so that a handler asking for the last contact gets the time of
    // this one.
    m_lastCommunicationTime = currentTime();
    m_serverCommunicationSignal.emit();
}

FileInfo VirtualFileAPI::getFileInfo(const InternetPath& path)
{
    notifyCommunication();
    CallTimer timer("getFileInfo", "'" + path.text + "'");
    // For the root this yields the folder "/" and an empty name, which is exactly how the root
    // entry is stored.
    const FilePath requested = parseFilePath(path);
    const std::string folder = requested.parentNative().string();
    const std::string name = requested.isRoot() ? std::string() : requested.segments.back();
    for (const FileInfo& item : m_files) {
        if (item.directory == folder && item.name == name)
            return item;
    }
    notPublished();
}

std::vector<FileInfo> VirtualFileAPI::listDirectory(const InternetPath& path)
{
    notifyCommunication();
    CallTimer timer("listDirectory", "'" + path.text + "'");
    const std::filesystem::path folder = parseFilePath(path).native();
    std::vector<FileInfo> entries;
    for (const FileInfo& item : m_files) {
        // The root entry has "/" as its folder, so without the test of the name a listing of "/"
        // would contain the root itself.
        if (!item.name.empty() && item.directory == folder)
            entries.push_back(item);
    }
    return entries;
}

PeerInputStream VirtualFileAPI::readFile(const InternetPath& path, std::uint64_t offset, std::uint64_t size_limit)
{
    notifyCommunication();
    // Covers finding and opening the file but not the transfer, since the bytes are pulled after
    // this call has returned.
    CallTimer timer("readFile", fmt::format("'{}':{}:{}", path.text, offset, size_limit));
    // The peer's path serves only as a key; the path on disk comes from the published list.
    // Folders are not in the map, so reading one answers 404.
    auto found = m_virtualPathToPath.find(parseFilePath(path).native().string());
    if (found == m_virtualPathToPath.end())
        notPublished();
    PeerInputStream stream = openFileRange(found->second, offset, size_limit);
    virtualFilesLog.debug("Read file '{}', offset {}, size_limit {}", found->second.string(), offset, size_limit);
    return stream;
}

std::vector<FileChange> VirtualFileAPI::waitForChanges(std::uint64_t max_wait_msecs)
{
    std::vector<FileChange> received;
    ManualEvent changed;
    ConnectionContainer connection;
    // The handler refers to the locals above. The connection is declared after them and therefore
    // destroyed first, which ends the subscription before they go.
    connection += m_filesChanged.connect([&](const std::vector<FileChange>& changes) {
        received = changes;
        changed.emit();
    });
    // Returns early once the handler has fired; when the time runs out instead, the list is still
    // empty.
    changed.waitFor(changeWaitOf(max_wait_msecs), 0);
    return received;
}

AuthInfo VirtualFileAPI::authenticate(const HttpRequest& request) { return m_pairingStore.authenticate(request); }

AuthInfo VirtualFileAPI::authenticate(const ConnectionInfo& rpcPeer) { return m_pairingStore.authenticate(rpcPeer); }

} // namespace quillo::files
