/*
 * Serves files of paired peers read-only through the storage handler interface. The URL's host
 * names the peer: getAPI turns it into a connection, made on a worker task and kept per host, and
 * lookupNode asks that peer for file information and remembers the answers for a while. Opening a
 * file looks up its node, then opens it through m_cache and wraps it in a window that ends at a
 * fixed offset. m_apisMutex guards the connections and m_infoMutex the remembered answers;
 * lookupNode takes the second before the first, an order to keep.
 */
#include "librarystorage/files/FileAPIStorageHandler.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "base/storage/StorageNode.h"
#include "core/log/Log.h"
#include "librarybase/pairing/KeyHashText.h"
#include "librarybase/peer/PeerValues.h"
#include "librarystorage/files/FileAPIStream.h"
#include "librarystorage/files/FileAPIWatcher.h"

namespace quillo::files {

namespace {

constexpr LogChannel remoteFilesLog("bramo.sync.fileapistoragehandler");

// A window of a cached remote file as a stream of the storage handlers.
class CachedWindowStream final : public RandomAccessStream {
public:
    // Positions and the end are offsets in the whole file, not in the window: a window from 50 to
    // 100 starts with tell() at 50 and reports size() 100.
    CachedWindowStream(CachedFileStream stream, std::uint64_t end) : m_stream(std::move(stream)), m_end(end) {}

    bool isOpen() const override { return m_stream.isOpen(); }
    bool readable() const override { return true; }
    bool writable() const override { return false; }
    std::size_t read(std::span<std::byte> buffer) override
    {
        const std::uint64_t position = m_stream.tell();
        // Seeking is not limited to the window, so the position may lie past the end; this test
        // also keeps the subtraction below from wrapping. With the end at 100 and the position at
        // 90, a 64-byte buffer gets 10 bytes.
        if (position >= m_end)
            return 0;
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), m_end - position));
        m_stream.read(buffer.first(count));
        return count;
    }
    void seek(std::uint64_t offset) override { m_stream.seek(offset); }
    std::uint64_t tell() const override { return m_stream.tell(); }
    std::uint64_t size() const override { return m_end; }
    void write(std::span<const std::byte> bytes) override { m_stream.write(bytes); }
    void truncate(std::uint64_t length) override { m_stream.truncate(length); }
    void flush() override { m_stream.flush(); }
    void finalize() override { m_stream.finalize(); }
    void close() override { m_stream.close(); }

private:
    CachedFileStream m_stream;
    std::uint64_t m_end;
};

[[noreturn]] void noSuchFile() { throw std::runtime_error("No such file"); }

bool isPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
        && name.find('\0') == std::string::npos;
}

} // namespace

FileAPIStorageHandler::FileAPIStorageHandler(Connect connect, PeerChangeSignal& peerChanges)
    : m_connect(std::move(connect)), m_apiCreationQueue(createJobQueue<HostID, std::shared_ptr<BramoAPI>>())
{
    // Any change to a peer drops its connection, and the next getAPI call connects again.
    m_peerConnection += peerChanges.connect([this](HostID host, PairingStore::ChangeKind) {
        std::lock_guard lock(m_apisMutex);
        m_apis.erase(host);
    });
    // The task captures copies of the queue and the connect function, not the handler itself.
    m_apiCreationTask = runTask([queue = m_apiCreationQueue, connect = m_connect] {
        queue->runWorkLoop([&](const HostID& host) -> std::shared_ptr<BramoAPI> {
            try {
                return connect(host);
            } catch (const std::exception& failure) {
                remoteFilesLog.failure(LogLevel::debug, "Failed to connect to file API", failure);
                // The exception must not leave the callback, so a failed connection travels as
                // null and getAPI turns it into an error.
                return nullptr;
            }
        });
    });
}

FileAPIStorageHandler::~FileAPIStorageHandler() { dispose(); }

// The order matters. Peer callbacks stop first; closing the queue then ends the work loop, so the
// join can finish, and releases a getAPI call that waits for a connection while holding
// m_apisMutex, which is needed next. The destructor calls this again after an explicit call, so
// each step must bear repetition.
void FileAPIStorageHandler::dispose()
{
    m_peerConnection.clear();
    m_apiCreationQueue->close();
    m_apiCreationTask.joinUninterruptible();
    {
        std::lock_guard lock(m_apisMutex);
        m_apis.clear();
    }
    // The handler stays registered until the process ends: its copies of
    // remote files go now.
    m_cache.dispose();
}

std::shared_ptr<BramoFileAPI> FileAPIStorageHandler::getAPI(const std::string& host) const
{
    const HostID id = keyHashFromString(host);
    std::lock_guard lock(m_apisMutex);
    auto found = m_apis.find(id);
    if (found == m_apis.end()) {
        std::shared_ptr<BramoAPI> api;
        // Once the task has ended nobody would answer the queue, so the call fails at once.
        if (m_apiCreationTask.running()) {
            try {
                api = m_apiCreationQueue.process(id);
            } catch (const std::exception&) {
                // The queue closed meanwhile.
            }
        }
        // A failure is not stored, so the next call for this host tries to connect again.
        if (!api)
            throw std::runtime_error("Failed to create API for host '" + host + "'");
        found = m_apis.emplace(id, std::move(api)).first;
    }
    // The pointer leads to the file part but shares ownership of the whole API, so a caller can go
    // on using it after a peer change has erased the map entry.
    return std::shared_ptr<BramoFileAPI>(found->second, &found->second->files());
}

// The lock is held during the remote request, so a second lookup of the same URL waits and then
// finds the stored answer.
StorageNode FileAPIStorageHandler::lookupNode(const URL& url) const
{
    std::lock_guard lock(m_infoMutex);
    if (auto found = m_infoIndex.find(url); found != m_infoIndex.end()) {
        if (currentTime() - found->second->timestamp < infoLifetime) {
            // Moves the entry to the front as most recently used. Splicing keeps list iterators
            // valid, so the index needs no update; the timestamp stays, so frequent use does not
            // prolong an entry's life.
            m_infos.splice(m_infos.begin(), m_infos, found->second);
            const FileInfo& info = found->second->info;
            return info == FileInfo{} ? StorageNode() : StorageNode(this, info, url);
        }
        m_infos.erase(found->second);
        m_infoIndex.erase(found);
    }
    FileInfo info;
    try {
        info = getAPI(url.host())->getFileInfo(InternetPath{url.path().toString()});
    } catch (const std::exception& failure) {
        remoteFilesLog.failure(LogLevel::debug, "Failed to look up " + url.toString(), failure);
        // An empty FileInfo stands for "not there" and is remembered like any answer, so a failed
        // lookup is not repeated until infoLifetime has passed.
        info = FileInfo{};
    }
    m_infos.push_front({url, info, currentTime()});
    m_infoIndex[url] = m_infos.begin();
    if (m_infos.size() > infoCapacity) {
        // The index entry goes first, because its key is read from the list element removed next.
        m_infoIndex.erase(m_infos.back().url);
        m_infos.pop_back();
    }
    return info == FileInfo{} ? StorageNode() : StorageNode(this, std::move(info), url);
}

FileCache::Opener FileAPIStorageHandler::openerFor(const URL& url, std::uint64_t size) const
{
    // The API is fetched when the opener runs, not when it is made, so it uses the connection
    // current at that time. The captured handler must outlive the opener.
    return [this, url, size] {
        return FileStream(CountedRef<FileAPIStream>::create(getAPI(url.host()), url.path().toString(), size));
    };
}

FileStream FileAPIStorageHandler::openWindow(const URL& url, const StorageNode& node, std::uint64_t offset,
                                             std::uint64_t length) const
{
    CachedFileStream stream = m_cache.openFile(url, openerFor(url, node.size()));
    if (!stream.isOpen())
        return FileStream();
    // The length is compared with what remains instead of being added first, since a very large
    // length would overflow the sum. In a file of 100 bytes, offset 10 with length 5 ends at 15,
    // and offset 98 with length 5 ends at 100. Offset 120 leaves nothing, so both end and position
    // become 100 and the first read returns 0.
    const std::uint64_t end = length >= stream.size() - std::min(offset, stream.size())
                                  ? stream.size()
                                  : offset + length;
    stream.seek(std::min(offset, end));
    return FileStream(CountedRef<CachedWindowStream>::create(std::move(stream), end));
}

// Reports every refusal or standard exception as a closed stream, whereas readFileStream throws.
FileStream FileAPIStorageHandler::openFile(const URL& url, FileMode mode, IOPriority) const
{
    if (mode != FileMode::read)
        return FileStream();
    try {
        StorageNode node = lookupNode(url);
        if (!node)
            return FileStream();
        return openWindow(url, node, 0, toEndOfFile);
    } catch (const std::exception& failure) {
        remoteFilesLog.failure(LogLevel::debug, "Failed to open " + url.toString(), failure);
        return FileStream();
    }
}

FileStream FileAPIStorageHandler::readFileStream(const URL& url, std::uint64_t offset, std::uint64_t length,
                                                 IOPriority) const
{
    // lookupNode swallows connection errors, so an unreachable peer also ends as "No such file"
    // here.
    StorageNode node = lookupNode(url);
    if (!node)
        noSuchFile();
    FileStream stream = openWindow(url, node, offset, length);
    if (!stream.isOpen())
        noSuchFile();
    return stream;
}

std::string FileAPIStorageHandler::readBinary(const URL& url, IOPriority priority) const
{
    FileStream stream = readFileStream(url, 0, toEndOfFile, priority);
    std::string bytes = stream.readAll();
    stream.close();
    return bytes;
}

void FileAPIStorageHandler::writeBinary(const URL&, std::string_view, IOPriority) const
{
    throw std::runtime_error("Cannot write to quillo-sync: URL");
}

void FileAPIStorageHandler::rename(const URL&, const URL&) const
{
    throw std::runtime_error("Cannot rename quillo-sync: URLs");
}

// A listing that fails looks like an empty directory to the caller. Enumeration ends as soon as
// the callback returns false.
void FileAPIStorageHandler::enumerateChildren(const URL& url,
                                              const std::function<bool(const StorageNode&)>& callable) const
{
    std::vector<FileInfo> entries;
    try {
        entries = getAPI(url.host())->listDirectory(InternetPath{url.path().toString()});
    } catch (const std::exception& failure) {
        remoteFilesLog.failure(LogLevel::debug, "Failed to list " + url.toString(), failure);
        return;
    }
    for (FileInfo& entry : entries) {
        // A peer's name is one plain segment, or names nothing here.
        if (!isPlainName(entry.name))
            continue;
        // Built before the entry is moved into the node, as it needs the entry's name.
        URL child = url.withSegment(entry.name);
        if (!callable(StorageNode(this, std::move(entry), std::move(child))))
            return;
    }
}

DirectoryWatcherRef FileAPIStorageHandler::watchDirectory(const URL& url, bool recursive) const
{
    try {
        return DirectoryWatcherRef(
            CountedRef<FileAPIWatcher>::create(getAPI(url.host()), url.path().toString(), recursive));
    } catch (const std::exception& failure) {
        remoteFilesLog.failure(LogLevel::error, "Failed to get API for watching bramo-sync URL", failure);
        // The caller gets a null watcher when the peer cannot be reached.
        return {};
    }
}

} // namespace quillo::files
