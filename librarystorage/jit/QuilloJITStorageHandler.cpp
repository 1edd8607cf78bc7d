/*
 * Resolves a content URL in steps of rising cost: a local library file, then the cache, then a
 * peer. The lookup, open and read operations go through getCachedFile, which decodes the URL and
 * hands work on libraries or peers to one of three queues through submit. One task per queue runs
 * the jobs on the creating thread's loop, so m_apis needs no lock, while m_shutdown is atomic
 * because callers on other threads read it. The fetch and file information jobs share
 * iterateLiveInstances, whose step returns true to go on to the next instance and false to stop.
 */
#include "librarystorage/jit/QuilloJITStorageHandler.h"

#include <stdexcept>

#include "base/storage/Storage.h"
#include "core/Assert.h"
#include "core/bytes/AllZero.h"
#include "core/log/Log.h"
#include "core/runtime/EventLoop.h"
#include "librarybase/peer/BramoAPI.h"
#include "librarybase/rules/QuilloFileURL.h"
#include "librarystorage/jit/RegistryFileSources.h"
#include "librarystorage/jit/SourceFileTime.h"
#include "librarystorage/registry/LocalLibraryRegistry.h"

namespace quillo::jit {
namespace {

constexpr LogChannel handlerLogger("bramo.sync.jitstoragehandler");

using registry::SyncDeviceInfo;
using registry::SyncDeviceState;

struct DecodedURL {
    NodeID fileID;
    StrongChecksum checksum{};
    bool onlyCached = false;

    // Both parts are needed: getCachedFile answers a URL lacking either one with the null node
    // before it asks the libraries, the cache or a peer.
    bool valid() const { return !fileID.empty() && !isAllZero(checksum); }
};

DecodedURL decode(const URL& url)
{
    DecodedURL decoded;
    decodeQuilloFileURL(url, decoded.fileID, decoded.checksum, decoded.onlyCached);
    return decoded;
}

PeerBytes peerBytesOf(const StrongChecksum& checksum) { return PeerBytes(checksum.begin(), checksum.end()); }

// Serves a queue until it is closed and drained. A job never throws, so
// that every submitter gets its answer; an interruption (at shutdown) ends
// the job with the failure value.
template <class Out, class Job>
Task serveQueue(JobQueue<URL, Out> queue, Job job, Out failed)
{
    // The queue, the job and the failure value are captured by copy, since the task runs on after
    // serveQueue has returned. The handler that the job points to must outlive the task, which is
    // why shutdown joins it.
    return runTask([queue, job, failed] {
        auto guarded = [&](const URL& url) -> Out {
            try {
                return job(url);
            } catch (const InterruptedException&) {
                return failed;
            } catch (const std::exception& e) {
                handlerLogger.failure(LogLevel::error, "Failed to serve a quillo-file request", e);
                return failed;
            }
        };
        // An interruption while waiting for a job does not end this loop; only computeJob
        // returning false does. Shutdown therefore has to close the queue as well as interrupt the
        // task, or its join would not return.
        for (;;) {
            try {
                if (!queue->computeJob(guarded))
                    return;
            } catch (const InterruptedException&) {
                // Shutdown: the queue is closed and what it still holds is answered quickly.
            }
        }
    });
}

// A lookup that throws a standard exception counts as a device that is not listed. One failing
// device is then skipped by iterateLiveInstances and dropped by updateAPIList, and neither loop is
// cut short.
std::optional<SyncDeviceInfo> listedDevice(registry::SyncServerLink& server, const HostID& id)
{
    try {
        return server.getDevice(id);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

QuilloJITStorageHandler::QuilloJITStorageHandler(std::shared_ptr<JITFileSources> sources,
                                                 registry::SyncServerLink& server, std::filesystem::path cacheFolder,
                                                 std::uint64_t cacheSizeLimit)
    : m_sources(std::move(sources)), m_server(server),
      m_mainThreadJobs(createJobQueue<URL, bool>()), m_fileInfoJobs(createJobQueue<URL, FileInfo>()),
      m_directResolveJobs(createJobQueue<URL, std::optional<URL>>()), m_loop(EventLoop::current())
{
    // Built before the tasks below start, because their jobs reach m_cache through the captured
    // handler.
    m_cache = std::make_unique<JITFileCache>(std::move(cacheFolder), cacheSizeLimit);
    m_connections += m_server.deviceListChangeSignal().connect([this] { updateAPIList(); });
    m_mainThreadTask = serveQueue(m_mainThreadJobs, [this](const URL& url) { return fetch(url); }, false);
    m_directResolveTask = serveQueue(
        m_directResolveJobs, [this](const URL& url) { return resolveDirectly(url); }, std::optional<URL>());
    m_fileInfoTask = serveQueue(m_fileInfoJobs, [this](const URL& url) { return fetchFileInfo(url); }, FileInfo());
}

QuilloJITStorageHandler::~QuilloJITStorageHandler()
{
    // The serving tasks use this object: they end here unless shutdown ended
    // them or their loop is gone (a registered handler outlives it).
    if (!m_shutdown.load() && EventLoop::current() == m_loop)
        shutdown();
}

// Ends the tasks in a fixed order: flag, queues, interrupt, join. The flag goes first so that jobs
// still waiting in a queue return their empty answer without asking the sources or a peer. The
// exchange lets one call alone do the work.
void QuilloJITStorageHandler::shutdown()
{
    if (m_shutdown.exchange(true))
        return;
    // The signal's callback holds a plain pointer to this object, so it is disconnected before
    // anything is taken down.
    m_connections.clear();
    m_fileInfoJobs->close();
    m_directResolveJobs->close();
    m_mainThreadJobs->close();
    // The interrupt breaks off a job in progress, and the join waits until the task can no longer
    // use this object. An interruption of the caller must not cut that wait short.
    for (const Task* task : {&m_fileInfoTask, &m_directResolveTask, &m_mainThreadTask}) {
        task->interrupt();
        task->joinUninterruptible();
    }
}

void QuilloJITStorageHandler::refuseShutDown()
{
    throw std::runtime_error("The quillo-file storage handler has been shut down");
}

// Queues the URL and waits for the serving task's answer. The flag is read again afterwards
// because jobs drained during shutdown answer with the failure value, which would otherwise pass
// for a file that was not found. A queue closed between the two checks shows as ChannelClosedError
// and is refused the same way.
template <class Out>
Out QuilloJITStorageHandler::submit(const JobQueue<URL, Out>& queue, const URL& url) const
{
    if (m_shutdown.load())
        refuseShutDown();
    Out result;
    try {
        result = queue.process(url);
    } catch (const ChannelClosedError&) {
        refuseShutDown();
    }
    if (m_shutdown.load())
        refuseShutDown();
    return result;
}

void dropCachedCopy(const StrongChecksum& checksum) { dropCachedCopy(storageHandlerFor(quilloFileScheme), checksum); }

void dropCachedCopy(const StorageHandler* storageHandler, const StrongChecksum& checksum)
{
    // The cast gives null for a null pointer as well as for a handler of another class, so both
    // are quietly ignored.
    const auto* handler = dynamic_cast<const QuilloJITStorageHandler*>(storageHandler);
    if (!handler || handler->isShutDown())
        return;
    try {
        if (handler->cache().dropFile(checksum))
            handlerLogger.debug("Dropped the cached copy of a file placed in its library");
    } catch (const InterruptedException&) {
        throw;
    } catch (const std::exception& error) {
        handlerLogger.warn("Failed to drop a cached copy: {}", error.what());
    }
}

std::string QuilloJITStorageHandler::urlSchema() const { return std::string(quilloFileScheme); }

// Throws once the handler is shut down, because submit refuses. An incomplete URL gives the null
// node before that is noticed.
StorageNode QuilloJITStorageHandler::getCachedFile(const URL& url, bool needContents) const
{
    const DecodedURL decoded = decode(url);
    if (!decoded.valid())
        return {};
    // The direct-resolve task would wait here for a job that it alone can run, and never wake. The
    // assertion further down keeps the other two serving tasks out of the same deadlock.
    QUILLO_ASSERT(currentTask() != m_directResolveTask, "Recursive direct resolve call!");
    // A file present in a loaded library wins: the cache is not consulted while one is available.
    if (std::optional<URL> local = submit(m_directResolveJobs, url))
        return lookupFileNode(*local);

    // The cache is read in the caller's own thread, without a queue. For an only-cached URL a miss
    // here is final and gives the null node.
    std::optional<URL> cached = m_cache->getFile(decoded.checksum);
    if (!cached && !decoded.onlyCached) {
        QUILLO_ASSERT(currentTask() != m_mainThreadTask && currentTask() != m_fileInfoTask,
                      "Recursive main thread call! " + url.toString());
        if (!needContents) {
            // A default FileInfo is how fetchFileInfo says that no instance had the file, so it
            // becomes the null node.
            FileInfo info = submit(m_fileInfoJobs, url);
            if (info == FileInfo())
                return {};
            return StorageNode(this, std::move(info), url);
        }
        // The result is ignored on purpose of the lookup that follows: fetch returns true even
        // when no instance delivered, so only the cache tells whether a copy arrived.
        submit(m_mainThreadJobs, url);
        cached = m_cache->getFile(decoded.checksum);
    }
    if (!cached)
        return {};
    QUILLO_ASSERT(cached->scheme() != quilloFileScheme, "JIT cached file URL yielded another JIT cache URL!?");
    return lookupFileNode(*cached);
}

StorageNode QuilloJITStorageHandler::lookupNode(const URL& url) const
{
    try {
        return getCachedFile(url, false);
    } catch (const std::exception&) {
        return {};
    }
}

// Callers must test the stream: a file that is not found gives an empty one, and so does a
// standard exception, after it is logged. readFileStream and readBinary throw in both cases.
FileStream QuilloJITStorageHandler::openFile(const URL& url, FileMode, IOPriority priority) const
{
    try {
        if (StorageNode node = getCachedFile(url, true))
            return node.open(FileMode::read, priority);
    } catch (const std::exception& e) {
        handlerLogger.failure(LogLevel::diagnostic, "Failed to open quillo-file URL", e);
    }
    return {};
}

FileStream QuilloJITStorageHandler::readFileStream(const URL& url, std::uint64_t offset, std::uint64_t length,
                                                   IOPriority priority) const
{
    StorageNode node = getCachedFile(url, true);
    if (!node)
        throw std::runtime_error("Failed to open JIT cached file for reading");
    return node.readStream(offset, length, priority);
}

std::string QuilloJITStorageHandler::readBinary(const URL& url, IOPriority priority) const
{
    StorageNode node = getCachedFile(url, true);
    if (!node)
        throw std::runtime_error("Failed to open cached file");
    return node.readBinary(priority);
}

void QuilloJITStorageHandler::writeBinary(const URL& url, std::string_view, IOPriority) const
{
    throw std::runtime_error("Attempt to write to a quillo-file URL: " + url.toString());
}

void QuilloJITStorageHandler::rename(const URL&, const URL&) const
{
    throw std::runtime_error("The quillo-file storage handler cannot rename files");
}

// ---- jobs, on the loop thread ----------------------------------------------

std::optional<URL> QuilloJITStorageHandler::resolveDirectly(const URL& url)
{
    const DecodedURL decoded = decode(url);
    // getCachedFile turns incomplete URLs away before it submits them, so one arriving here means
    // a caller skipped that check.
    QUILLO_ASSERT(decoded.valid(), "Direct resolve of an incomplete quillo-file URL");
    if (m_shutdown.load())
        return std::nullopt;
    return m_sources->lookupAvailableFile(decoded.fileID, decoded.checksum);
}

bool QuilloJITStorageHandler::fetch(const URL& url)
{
    const DecodedURL decoded = decode(url);
    QUILLO_ASSERT(!decoded.onlyCached, "Attempt to fetch only-cached quillo-file URL from other instances");
    if (!decoded.valid() || m_shutdown.load())
        return false;
    // Requests queued behind the one that fetched it find the copy.
    if (m_cache->getFile(decoded.checksum))
        return true;
    iterateLiveInstances(decoded.fileID, [&](BramoAPI& api, const NodeID& instance) {
        return processInstance(api, instance, decoded.fileID, decoded.checksum);
    });
    return true;
}

// Returns true to have the next instance tried, when this one lacks the file or the request to it
// failed. Once a stream has been opened it returns false and the search ends.
bool QuilloJITStorageHandler::processInstance(BramoAPI& api, const NodeID& instance, const NodeID& fileID,
                                              const StrongChecksum& checksum)
{
    FileInformation information;
    PeerInputStream stream;
    try {
        BramoLibrary library = api.libraries()[instance];
        // Asked before the data, because addFile takes the size and modification time along with
        // the stream, and because an instance without the file is then passed over with no stream
        // opened.
        information = library.getFileInformation(peerBytesOf(checksum), 0, FileAccessMode::onlyExisting, false);
        if (!information.accessible)
            return true;
        stream = library.getFileData(peerBytesOf(checksum), FileAccessMode::onlyExisting);
    } catch (const InterruptedException&) {
        throw;
    } catch (const std::exception& e) {
        handlerLogger.failure(LogLevel::diagnostic, "Failed to fetch file data for JIT cache", e);
        return true;
    }
    try {
        m_cache->addFile(checksum, information.fileSize, sourceModificationTime(information), stream);
        handlerLogger.debug("Downloaded file for JIT cache: {}", fileID.toString());
    } catch (const InterruptedException&) {
        throw;
    } catch (const std::exception& e) {
        handlerLogger.failure(LogLevel::error, "Failed to add file to JIT cache", e);
    }
    return false;
}

FileInfo QuilloJITStorageHandler::fetchFileInfo(const URL& url)
{
    const DecodedURL decoded = decode(url);
    QUILLO_ASSERT(!decoded.onlyCached, "Attempt to fetch only-cached quillo-file URL from other instances");
    FileInfo info;
    if (!decoded.valid() || m_shutdown.load())
        return info;
    // The info stays at its default until an accessible answer fills it. If the first instance
    // throws, the second has no access and the third reports 4096 bytes, the info gets size 4096
    // and no further instance is asked.
    iterateLiveInstances(decoded.fileID, [&](BramoAPI& api, const NodeID& instance) {
        try {
            FileInformation answer = api.libraries()[instance].getFileInformation(
                peerBytesOf(decoded.checksum), 0, FileAccessMode::onlyExisting, false);
            if (!answer.accessible)
                return true;
            info.name = url.name();
            info.size = answer.fileSize;
            info.timeModified = sourceModificationTime(answer);
            // Only the modification time is taken from the answer, so it stands in for the
            // creation time too.
            info.timeCreated = info.timeModified;
            info.isFile = true;
            return false;
        } catch (const InterruptedException&) {
            throw;
        } catch (const std::exception& e) {
            handlerLogger.failure(LogLevel::diagnostic, "Failed to fetch file data for JIT cache", e);
            return true;
        }
    });
    return info;
}

void QuilloJITStorageHandler::iterateLiveInstances(const NodeID& fileID, const InstanceStep& step)
{
    // This list is taken before the first step and belongs to this call, so libraries that change
    // while a step waits for a peer do not disturb the loops.
    const std::vector<FileHolder> holders = m_sources->holdersOf(fileID);
    for (const FileHolder& holder : holders) {
        if (!holder.presentHere)
            continue;
        std::shared_ptr<BramoAPI> self = m_server.selfAPI();
        if (!self)
            break; // this device serves no peer API yet
        if (!step(*self, holder.ownInstance))
            return;
    }
    const HostID selfID = m_server.selfDevice().id;
    for (const FileHolder& holder : holders) {
        for (const RemoteInstance& remote : holder.otherInstances) {
            // Only other devices are asked in this loop; this one had its turn through selfAPI
            // above.
            if (remote.host == selfID)
                continue;
            std::optional<SyncDeviceInfo> device = listedDevice(m_server, remote.host);
            if (!device || device->state != SyncDeviceState::connected)
                continue;
            // Holding a reference of its own keeps the API alive during the step, even when
            // updateAPIList erases the map entry meanwhile.
            std::shared_ptr<BramoAPI> api;
            try {
                api = getAPI(*device);
            } catch (const InterruptedException&) {
                throw;
            } catch (const std::exception& e) {
                handlerLogger.failure(LogLevel::warn, "Failed to get API for instance", e);
                break;
            }
            if (!step(*api, remote.instance))
                return;
        }
    }
}

// Reuses a connection only while the device keeps the address it was made for. After a change of
// address the stored entry no longer matches, and a new connection replaces it.
std::shared_ptr<BramoAPI> QuilloJITStorageHandler::getAPI(const SyncDeviceInfo& device)
{
    auto known = m_apis.find(device.id);
    if (known != m_apis.end() && known->second.address == device.address)
        return known->second.api;
    std::shared_ptr<BramoAPI> api = m_server.connectBramoAPI(device.id);
    if (!api)
        throw std::runtime_error("No connection to the device");
    // Stored only after the null check, so a failed connection adds no entry and the next request
    // tries again.
    m_apis[device.id] = APIInfo{api, device.address};
    return api;
}

// Runs on each device list change and drops connections whose device is unlisted, not connected or
// at another address. It opens none itself: getAPI connects again when a request needs it.
void QuilloJITStorageHandler::updateAPIList()
{
    // The erase call returns the entry after the removed one, so the iterator is advanced by hand
    // only past entries that stay.
    for (auto it = m_apis.begin(); it != m_apis.end();) {
        std::optional<SyncDeviceInfo> device = listedDevice(m_server, it->first);
        if (!device || device->state != SyncDeviceState::connected || device->address != it->second.address)
            it = m_apis.erase(it);
        else
            ++it;
    }
}

std::shared_ptr<QuilloJITStorageHandler> registerJITStorageHandler(registry::LocalLibraryRegistry& registry,
                                                                   const std::filesystem::path& cacheFolder,
                                                                   std::uint64_t cacheSizeLimit)
{
    // The sources keep a reference to the registry and the handler one to its sync server, so both
    // must last until the handler has been shut down.
    auto handler = std::make_shared<QuilloJITStorageHandler>(std::make_shared<RegistryFileSources>(registry),
                                                             registry.syncServer(), cacheFolder, cacheSizeLimit);
    if (!addStorageHandler(handler)) {
        // The serving tasks have been started by the constructor, so they are ended before the
        // handler is let go.
        handler->shutdown();
        throw std::runtime_error("Another storage handler serves quillo-file URLs already");
    }
    return handler;
}

} // namespace quillo::jit
