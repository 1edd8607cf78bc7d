#pragma once
// The libraries of this machine: loads each library folder at most once at a
// time, wires its requests for work to the debounced task scheduler, switches
// automatic organisation on and off, and unloads libraries one after another
// at shutdown. Event-loop thread only.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include "base/storage/FileStream.h"
#include "core/runtime/TaskMutex.h"
#include "core/signal/Signal.h"
#include "librarybase/revision/LibraryRevision.h"
#include "librarybase/revision/RevisionID.h"
#include "librarybase/schema/NodeData.h"
#include "librarybase/schema/SchemaEnums.h"
#include "librarystorage/registry/APIGuard.h"
#include "librarystorage/registry/AnnouncedRevisions.h"
#include "librarystorage/registry/BramoLibraryRegistry.h"
#include "librarystorage/registry/FileFetcher.h"
#include "librarystorage/registry/LibraryPayload.h"
#include "librarystorage/registry/LibraryTaskScheduler.h"
#include "librarystorage/registry/LocalLibraryUI.h"
#include "librarystorage/registry/OwedNotices.h"
#include "librarybase/peer/PeerRecords.h"
#include "librarystorage/registry/SerializedLoader.h"
#include "librarystorage/registry/SyncServerLink.h"
#include "librarystorage/registry/UnfinishedClone.h"

namespace quillo::registry {

class LocalLibraryRegistry final : public BramoLibraryRegistry {
public:
    // Opens the library in a folder for this device; throws when it cannot.
    // "self" is this device's record, null without identity.
    using PayloadLoader =
        std::function<PayloadRef(const std::filesystem::path& folder, const SelfDeviceSource* self)>;

    using LibraryRecord = LocalLibraryInfo;

    // The server is made first; a peer server that reads this registry is
    // handed it once both exist (BramoSyncServer::start).
    LocalLibraryRegistry(std::shared_ptr<SyncServerLink> syncServer, const SelfDeviceSource* self, LocalLibraryUI& ui,
                         DeviceType deviceType, PayloadLoader loadPayload,
                         std::shared_ptr<SchedulerClock> clock = loopSchedulerClock());
    ~LocalLibraryRegistry() override;
    LocalLibraryRegistry(const LocalLibraryRegistry&) = delete;
    LocalLibraryRegistry& operator=(const LocalLibraryRegistry&) = delete;

    // Loads the library in the folder, or returns it when it is loaded already.
    // Throws once dispose has begun.
    PayloadRef loadLibrary(const std::filesystem::path& path, bool makeActive);
    // The known library holding this device's instance; throws "Unknown
    // library instance ID: " and "Local library URL is not available: ".
    PayloadRef loadLibrary(const NodeID& instanceID, bool makeActive);
    // Writes a new library folder from an in-memory catalog and loads it;
    // refuses a folder that holds a library or parts of one.
    PayloadRef createLibraryFromTemplate(const std::filesystem::path& path, std::unique_ptr<Library> contents,
                                         bool makeActive);
    // A clone's folder: an unfinished clone there is removed first, a folder
    // holding a library is refused, the clone mark is written before the
    // library, and the library is loaded inactive. Until finishClone it is
    // never activated, stores no revision of its own and is not synchronised
    // by the registry; a folder still marked is removed instead of loaded.
    PayloadRef beginClone(const std::filesystem::path& path, std::unique_ptr<Library> contents,
                          const CloneMark& mark);
    void finishClone(const std::filesystem::path& path);
    // Unloads and removes what the clone made; logs why.
    void abandonClone(const std::filesystem::path& path, const std::string& why);
    bool isCloning(const std::filesystem::path& path) const;
    // The local folder of a known library's URL (or folder key).
    static std::filesystem::path pathFromURL(const std::string& url);
    void makeActive(const PayloadRef& library, bool active, bool readOnly);
    void makeAllActive();
    std::vector<PayloadRef> loadedPayloads() const { return m_loadedLibraries.getAll(); }
    std::vector<PayloadRef> loadedLibraries() const override;

    // The known libraries in the order they were first registered.
    const std::vector<LibraryRecord>& libraries() const override { return m_localLibraries; }
    std::size_t registerLibrary(const PayloadRef& library);
    void updateLibrary(const PayloadRef& library);
    void unregisterLibrary(const std::string& url);
    void ensureLibraryInstanceIsCorrect(const PayloadRef& library);

    void forceUnloadLibrary(const PayloadRef& library);
    void discardFailedLibrary(PayloadState state, const std::string& reason, const PayloadRef& library);
    void dispose();

    // Instance states and head-revision notices. None throws.
    void updateInstanceStates();
    void onDeviceListChanged();
    void addDeviceToSyncQueue(const DeviceInfo& device);
    // A peer's instance of a library has a new HEAD: queue it for synchronisation.
    void notifyNewRevision(const NodeID& libraryInstance, const RevisionID& revision, const HostID& hostID) override;
    void notifyHeadRevisionChange(const std::filesystem::path& library);
    void notifyOutdatedPeers();
    std::string getDeviceNameFromIDString(const std::string& idString) const;

    // Synchronisation, invitations and membership.
    void syncPending(Activity::Context& context);
    void synchronizeWithInstance(const PayloadRef& library, Node<InstanceNodeData> remote,
                                 Activity::Context& context);
    NodeID createNewInstance(const NodeID& localInstance, const PairedDevice& remoteDevice) override;
    void createRevision(const NodeID& localInstance) override;
    bool isMemberOfInstance(const NodeID& instanceID, const HostID& hostID) override;
    void notifyInviteToLibrary(const NodeID& sourceInstance, const std::string& libraryName,
                               const HostID& peer) override;
    NodeID notifyInvitationAccepted(const NodeID& sourceInstance, const HostID& peer,
                                    const KeyHash& peerKeyHash) override;
    void notifyInvitationDismissed(const NodeID& sourceInstance, const HostID& peer) override;
    NodeID notifyRequestInvitation(const PairedDevice& device) override;
    bool notifyRequestReauthorization(Library& library, const PairedDevice& device) override;

    // Library and revision information for peers. The lookups answer from
    // the records alone; the revision calls hold the API guard.
    LibraryRecord getLibraryInfo(const NodeID& rootID) const override;
    LibraryRecord getLibraryInstanceInfo(const NodeID& instanceID) const override;
    LibraryRecord getLibraryInfoByURL(const std::string& url) const override;
    LibraryRevision loadLibraryRevision(const NodeID& libraryInstance, const RevisionID& revision) override;
    RevisionDiff loadLibraryRevisionDiff(const NodeID& libraryInstance, const RevisionID& baseRevision,
                                         const RevisionID& revision) override;

    // File information, file data and storage state for peers. All but
    // lookupAvailableFile hold the API guard and may load the library.
    FileInformation getFileInformation(const NodeID& libraryInstance, const StrongChecksum& hash,
                                       int desiredThumbnailResolution, FileAccessMode accessMode,
                                       bool loadFullMetadata) override;
    // The same for a library opened already; no guard.
    FileInformation getFileInformation(const PayloadRef& library, const StrongChecksum& hash,
                                       int desiredThumbnailResolution, FileAccessMode accessMode,
                                       bool loadFullMetadata);
    void iterateAllFiles(const NodeID& libraryInstance, int desiredThumbnailResolution,
                         const FileCallback& callback) override;
    FileStream getFileData(const NodeID& libraryInstance, const StrongChecksum& hash,
                           FileAccessMode accessMode) override;
    FileStorageState getFileStorageState(const NodeID& libraryInstance,
                                         const std::vector<StrongChecksum>& hashes) override;
    // A present file of a loaded library with that id and checksum; null when none.
    URLNode lookupAvailableFile(const NodeID& id, const StrongChecksum& checksum) const override;

    // Nothing is scheduled once the scheduler has shut down: libraries
    // unloading at shutdown still raise their triggers.
    void scheduleTask(LibraryTaskKind kind, const std::filesystem::path& library, Duration delay, Duration timeout);
    void scheduleKeywordRefresh(const std::filesystem::path& library);
    void scheduleFileRelationsRefresh(const std::filesystem::path& library);
    void scheduleImmediateFileRelationsRefresh(const std::filesystem::path& library);
    void scheduleExport(const std::filesystem::path& library);
    void scheduleScan(const std::filesystem::path& library);
    void scheduleOrganize(const std::filesystem::path& library);
    void scheduleQuickStoreRevision(const std::filesystem::path& library);
    void scheduleStoreRevision(const std::filesystem::path& library);
    void scheduleCleanUpRevisions(const std::filesystem::path& library);
    void scheduleCollectMissingFiles();
    void scheduleSync();

    // Peer operations hold this for their whole run.
    APIGuard& apiGuard() { return m_apiGuard; }
    LibraryTaskScheduler& tasks() { return m_tasks; }
    FileFetcher& fileFetcher() { return *m_fileFetcher; }
    SyncServerLink& syncServer() { return *m_syncServer; }
    const std::set<NodeID>& pendingSyncInstances() const { return m_syncInstances; }
    // Library-statistics tasks, interrupted and joined at dispose.
    void addLibraryStatsTask(Task task) { m_libraryStatsTasks.push_back(std::move(task)); }

    Signal<>& libraryListChangeSignal() override { return m_libraryListChangeSignal; }
    Signal<>& syncFinishSignal() { return m_syncFinishSignal; }

private:
    void removeMarkedClone(const std::string& key, const std::string& why);
    void doLoad(const std::string& key, PayloadRef& value, ConnectionContainer& connections, bool& didLoad);
    void processTask(LibraryTaskKind kind, const std::filesystem::path& library, Activity::Context& context,
                     bool manual);
    void collectMissingFiles(Activity::Context& context);
    // Recomputes which containers this device stores, for every active library.
    void updateActiveStorageFlags();
    void onLibraryFailed(PayloadState state, const std::string& reason, const PayloadRef& library);
    // The loaded library of a folder; null while it loads, unloads or failed.
    PayloadRef loadedAt(const std::filesystem::path& library) const;
    PayloadRef localLibrary(const NodeID& instanceID) const;
    // Takes the record's place of the known library with its URL and
    // announces the change; the index, or none when the URL is not known.
    std::optional<std::size_t> replaceRecord(LibraryRecord& record);
    void requestSync(const std::vector<NodeID>& instances);
    // The guard held and the library of the instance loaded, without activating it.
    struct OpenInstance {
        APIGuard::Scope guard;
        PayloadRef library;
    };
    OpenInstance openInstance(const NodeID& libraryInstance);
    // The library of a known instance, loaded without activating it.
    PayloadRef loadInstanceLibrary(const NodeID& instance);
    void notifyDevice(SyncDeviceInfo device, PayloadRef library, RevisionID head);
    // A notice to the device failed: it is sent again after a back-off.
    void noticeFailed(const HostID& device);
    // The current HEAD of every loaded library with an instance on the
    // device, when the device takes notices now.
    void sendOwedNotices(const HostID& device);
    // After a pull of the instance: another one is due while a revision it
    // announced is not merged.
    void followUpAnnouncedRevision(const NodeID& instance);
    // Notices run in tasks of their own; dispose ends those still running.
    void startNotice(std::function<void()> notice);

    DeviceIdentity selfIdentity() const;

    std::shared_ptr<SyncServerLink> m_syncServer;
    const SelfDeviceSource* m_self;
    std::vector<LibraryRecord> m_localLibraries;
    LocalLibraryUI& m_ui;
    DeviceType m_deviceType;
    PayloadLoader m_loadPayload;
    SerializedLoader<PayloadRef> m_loadedLibraries;
    RecursiveTaskMutex m_libraryUnloadMutex;
    std::unique_ptr<FileFetcher> m_fileFetcher;
    LibraryTaskScheduler m_tasks;
    std::set<NodeID> m_syncInstances;
    AnnouncedRevisions m_announcedRevisions;
    OwedNotices m_owedNotices;
    // The address of each connected device when the instance states were last updated.
    std::map<HostID, std::string> m_connectedAddresses;
    Signal<> m_libraryListChangeSignal;
    Signal<> m_syncFinishSignal;
    ConnectionContainer m_connections;
    std::vector<Task> m_libraryStatsTasks;
    // Discards started from inside a library task, awaited at dispose.
    std::vector<Task> m_discardTasks;
    std::vector<Task> m_noticeTasks;
    APIGuard m_apiGuard;
    // Folder keys of the clones running now.
    std::set<std::string> m_clonesInProgress;
    bool m_disposing = false;
    bool m_disposed = false;
};

} // namespace quillo::registry
