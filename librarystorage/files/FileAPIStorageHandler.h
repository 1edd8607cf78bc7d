#pragma once
// "quillo-sync://<host id>/<path>" URLs: files of paired devices, read
// through their file interface like local ones. Read-only. Lookups are
// remembered for 30 seconds (a missing or unreachable item too), file
// contents pass through a FileCache, and folder watches long-poll the peer.
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <unordered_map>

#include "base/storage/StorageHandler.h"
#include "base/storage/StorageNode.h"
#include "core/runtime/JobQueue.h"
#include "core/runtime/Task.h"
#include "core/runtime/TaskMutex.h"
#include "core/signal/Signal.h"
#include "filesystem/remote/FileCache.h"
#include "librarybase/pairing/PairingStore.h"
#include "librarybase/peer/BramoAPI.h"

namespace quillo::files {

inline constexpr std::string_view quilloSyncScheme = "quillo-sync";

class FileAPIStorageHandler final : public StorageHandler {
public:
    // The peer API of a paired device; throws when it cannot be reached.
    using Connect = std::function<std::shared_ptr<BramoAPI>(const HostID& host)>;
    using PeerChangeSignal = Signal<HostID, PairingStore::ChangeKind>;

    static constexpr Duration infoLifetime = std::chrono::seconds(30);
    static constexpr std::size_t infoCapacity = 4096;

    // On the event loop's thread, which owns the file cache. A change of a
    // paired device drops the connection kept for it.
    FileAPIStorageHandler(Connect connect, PeerChangeSignal& peerChanges);
    ~FileAPIStorageHandler() override;

    // Ends the connecting task and the subscription; later calls that need a
    // peer fail as if it could not be reached.
    void dispose();

    std::string urlSchema() const override { return std::string(quilloSyncScheme); }
    bool canWrite() const override { return false; }
    StorageNode lookupNode(const URL& url) const override;
    StorageNode createDirectory(const URL&) const override { return {}; }
    StorageNode createFile(const URL&) const override { return {}; }
    FileStream openFile(const URL& url, FileMode mode, IOPriority priority) const override;
    // The bytes from "offset" on, at most "length" of them. Throws "No such file".
    FileStream readFileStream(const URL& url, std::uint64_t offset, std::uint64_t length,
                              IOPriority priority) const override;
    std::string readBinary(const URL& url, IOPriority priority) const override;
    // Throws "Cannot write to quillo-sync: URL".
    void writeBinary(const URL& url, std::string_view bytes, IOPriority priority) const override;
    void rename(const URL& from, const URL& to) const override;
    bool remove(const URL&) const override { return false; }
    // Entries named "", ".", ".." or with "/" or NUL are left out.
    void enumerateChildren(const URL& url, const std::function<bool(const StorageNode&)>& callable) const override;
    DirectoryWatcherRef watchDirectory(const URL& url, bool recursive) const override;

    // The file interface of the URL's device. Throws "Failed to create API
    // for host '<host>'" when it cannot be reached, and the pairing store's
    // message for a host that is no host id.
    std::shared_ptr<BramoFileAPI> getAPI(const std::string& host) const;

private:
    struct InfoEntry {
        URL url;
        FileInfo info; // empty: nothing there
        MonoTime timestamp;
    };

    FileStream openWindow(const URL& url, const StorageNode& node, std::uint64_t offset, std::uint64_t length) const;
    FileCache::Opener openerFor(const URL& url, std::uint64_t size) const;

    Connect m_connect;
    ConnectionContainer m_peerConnection;
    mutable TaskMutex m_apisMutex; // held across the wait for a connection
    mutable std::map<HostID, std::shared_ptr<BramoAPI>> m_apis;
    mutable TaskMutex m_infoMutex;
    mutable std::list<InfoEntry> m_infos; // most recently used first
    mutable std::unordered_map<URL, std::list<InfoEntry>::iterator> m_infoIndex;
    mutable FileCache m_cache;
    JobQueue<HostID, std::shared_ptr<BramoAPI>> m_apiCreationQueue;
    Task m_apiCreationTask;
};

} // namespace quillo::files
