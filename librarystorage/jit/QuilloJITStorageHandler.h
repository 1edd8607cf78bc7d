#pragma once
// The read-only handler of "quillo-file" URLs, which name a file node's
// content by its id and strong checksum. A URL resolves to a present file of
// a loaded library, else to a copy in the just-in-time cache, else to a copy
// fetched into the cache from another live instance of a library holding
// the node (this device's own peer API first, then connected peers). Asked
// only whether the file exists, it answers from a peer's file information
// without fetching. An "only-cached" URL never reaches a peer.
//
// Operations may be called from any thread or task. Whatever touches the
// libraries, the device list or the network runs in three tasks on the
// thread that created the handler, each serving a queue of 16 places: local
// lookups, fetches and file information. A transfer reads the peer's stream
// in that thread's loop, while hashing and writing run on worker threads.
//
// Handlers are never unregistered: after shutdown() every operation refuses
// ("The quillo-file storage handler has been shut down"; lookups find nothing).
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "base/storage/StorageHandler.h"
#include "base/storage/StorageNode.h"
#include "core/runtime/JobQueue.h"
#include "core/runtime/Task.h"
#include "core/signal/Signal.h"
#include "librarystorage/jit/JITFileCache.h"
#include "librarystorage/jit/JITFileSources.h"
#include "librarystorage/registry/SyncServerLink.h"

namespace quillo {
class EventLoop;
}

namespace quillo::registry {
class LocalLibraryRegistry;
}

namespace quillo::jit {

class QuilloJITStorageHandler final : public StorageHandler {
public:
    // On the event-loop thread. The server must outlive the handler's shutdown,
    // which must come before the loop ends.
    QuilloJITStorageHandler(std::shared_ptr<JITFileSources> sources, registry::SyncServerLink& server,
                            std::filesystem::path cacheFolder, std::uint64_t cacheSizeLimit = defaultCacheSizeLimit);
    ~QuilloJITStorageHandler() override;
    QuilloJITStorageHandler(const QuilloJITStorageHandler&) = delete;
    QuilloJITStorageHandler& operator=(const QuilloJITStorageHandler&) = delete;

    // Interrupts a transfer in progress, answers the queued requests as not
    // found and waits for the serving tasks to end. On the loop thread; a
    // second call does nothing.
    void shutdown();
    bool isShutDown() const { return m_shutdown.load(); }

    // The node the URL resolves to; the null node when nothing does. With
    // needContents the file is fetched into the cache when only a peer has
    // it; without, a peer's information answers (a node of this handler).
    StorageNode getCachedFile(const URL& url, bool needContents) const;
    JITFileCache& cache() const { return *m_cache; }

    std::string urlSchema() const override;
    bool canWrite() const override { return false; }
    StorageNode lookupNode(const URL& url) const override;
    StorageNode createDirectory(const URL&) const override { return {}; }
    StorageNode createFile(const URL&) const override { return {}; }
    // Opens the file for reading whatever the mode.
    FileStream openFile(const URL& url, FileMode mode, IOPriority priority) const override;
    FileStream readFileStream(const URL& url, std::uint64_t offset, std::uint64_t length,
                              IOPriority priority) const override;
    std::string readBinary(const URL& url, IOPriority priority) const override;
    void writeBinary(const URL& url, std::string_view bytes, IOPriority priority) const override;
    void rename(const URL& from, const URL& to) const override;
    bool remove(const URL&) const override { return false; }
    void enumerateChildren(const URL&, const std::function<bool(const StorageNode&)>&) const override {}
    DirectoryWatcherRef watchDirectory(const URL&, bool) const override { return {}; }

private:
    struct APIInfo {
        std::shared_ptr<BramoAPI> api;
        std::string address;
    };
    using InstanceStep = std::function<bool(BramoAPI& api, const NodeID& instance)>;

    // The jobs, on the loop thread.
    std::optional<URL> resolveDirectly(const URL& url);
    bool fetch(const URL& url);
    FileInfo fetchFileInfo(const URL& url);
    bool processInstance(BramoAPI& api, const NodeID& instance, const NodeID& fileID, const StrongChecksum& checksum);
    void iterateLiveInstances(const NodeID& fileID, const InstanceStep& step);
    std::shared_ptr<BramoAPI> getAPI(const registry::SyncDeviceInfo& device);
    void updateAPIList();

    template <class Out>
    Out submit(const JobQueue<URL, Out>& queue, const URL& url) const;
    [[noreturn]] static void refuseShutDown();

    std::shared_ptr<JITFileSources> m_sources;
    registry::SyncServerLink& m_server;
    std::map<HostID, APIInfo> m_apis;
    ConnectionContainer m_connections;
    std::unique_ptr<JITFileCache> m_cache;
    std::atomic<bool> m_shutdown{false};

    JobQueue<URL, bool> m_mainThreadJobs;
    JobQueue<URL, FileInfo> m_fileInfoJobs;
    JobQueue<URL, std::optional<URL>> m_directResolveJobs;
    Task m_mainThreadTask;
    Task m_directResolveTask;
    Task m_fileInfoTask;
    EventLoop* m_loop; // of the thread that created the handler
};

// Creates the handler over the registry's libraries and its sync server, and
// registers it for its scheme. Throws when another handler serves the scheme.
std::shared_ptr<QuilloJITStorageHandler> registerJITStorageHandler(registry::LocalLibraryRegistry& registry,
                                                                   const std::filesystem::path& cacheFolder,
                                                                   std::uint64_t cacheSizeLimit = defaultCacheSizeLimit);

// Drops the cached copy of a file that was just placed in its library, so
// its bytes are not kept twice: the registered handler's, or the given
// handler's when it is a running quillo-file handler. Never throws but an
// interruption.
void dropCachedCopy(const StrongChecksum& checksum);
void dropCachedCopy(const StorageHandler* handler, const StrongChecksum& checksum);

} // namespace quillo::jit
