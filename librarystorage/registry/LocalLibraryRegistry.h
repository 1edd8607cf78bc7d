#pragma once
// The libraries of this machine: loads each library folder at most once at a
// time, wires its requests for work to the debounced task scheduler, switches
// automatic organisation on and off, and unloads libraries one after another
// at shutdown. Event-loop thread only.
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include "core/runtime/TaskMutex.h"
#include "core/signal/Signal.h"
#include "librarybase/schema/SchemaEnums.h"
#include "librarystorage/registry/APIGuard.h"
#include "librarystorage/registry/LibraryPayload.h"
#include "librarystorage/registry/LibraryTaskScheduler.h"
#include "librarystorage/registry/LocalLibraryUI.h"
#include "librarystorage/registry/SerializedLoader.h"
#include "librarystorage/registry/SyncServerLink.h"

namespace quillo::registry {

class LocalLibraryRegistry {
public:
    // Opens the library in a folder for this device; throws when it cannot.
    // "self" is this device's record, null without identity.
    using PayloadLoader =
        std::function<PayloadRef(const std::filesystem::path& folder, const SelfDeviceSource* self)>;

    // What the registry keeps about a library it knows; "url" is the folder's key.
    struct LibraryRecord {
        std::string name;
        std::string url;
        NodeID id;
        NodeID instanceID;
        bool operator==(const LibraryRecord&) const = default;
    };

    LocalLibraryRegistry(std::shared_ptr<SyncServerLink> syncServer, const SelfDeviceSource* self, LocalLibraryUI& ui,
                         DeviceType deviceType, PayloadLoader loadPayload,
                         std::shared_ptr<SchedulerClock> clock = loopSchedulerClock());
    ~LocalLibraryRegistry();
    LocalLibraryRegistry(const LocalLibraryRegistry&) = delete;
    LocalLibraryRegistry& operator=(const LocalLibraryRegistry&) = delete;

    // Loads the library in the folder, or returns it when it is loaded already.
    // Throws once dispose has begun.
    PayloadRef loadLibrary(const std::filesystem::path& path, bool makeActive);
    void makeActive(const PayloadRef& library, bool active, bool readOnly);
    void makeAllActive();
    std::vector<PayloadRef> loadedPayloads() const { return m_loadedLibraries.getAll(); }

    // The known libraries in the order they were first registered.
    const std::vector<LibraryRecord>& libraries() const { return m_localLibraries; }
    std::size_t registerLibrary(const PayloadRef& library);
    void updateLibrary(const PayloadRef& library);
    void unregisterLibrary(const std::string& url);
    void ensureLibraryInstanceIsCorrect(const PayloadRef& library);

    void forceUnloadLibrary(const PayloadRef& library);
    void discardFailedLibrary(PayloadState state, const std::string& reason, const PayloadRef& library);
    void dispose();

    void scheduleKeywordRefresh(const std::filesystem::path& library);
    void scheduleFileRelationsRefresh(const std::filesystem::path& library);
    void scheduleImmediateFileRelationsRefresh(const std::filesystem::path& library);
    void scheduleExport(const std::filesystem::path& library);
    void scheduleScan(const std::filesystem::path& library);
    void scheduleOrganize(const std::filesystem::path& library);
    void scheduleQuickStoreRevision(const std::filesystem::path& library);
    void scheduleStoreRevision(const std::filesystem::path& library);
    void scheduleCollectMissingFiles();
    void scheduleSync();

    // Peer operations hold this for their whole run.
    APIGuard& apiGuard() { return m_apiGuard; }
    LibraryTaskScheduler& tasks() { return m_tasks; }
    SyncServerLink& syncServer() { return *m_syncServer; }
    const std::set<NodeID>& pendingSyncInstances() const { return m_syncInstances; }
    // Library-statistics tasks, interrupted and joined at dispose.
    void addLibraryStatsTask(Task task) { m_libraryStatsTasks.push_back(std::move(task)); }

    Signal<>& libraryListChangeSignal() { return m_libraryListChangeSignal; }
    Signal<>& syncFinishSignal() { return m_syncFinishSignal; }

private:
    void doLoad(const std::string& key, PayloadRef& value, ConnectionContainer& connections, bool& didLoad);
    void processTask(LibraryTaskKind kind, const std::filesystem::path& library, Activity::Context& context,
                     bool manual);
    void collectMissingFiles(Activity::Context& context);

    DeviceIdentity selfIdentity() const;

    std::shared_ptr<SyncServerLink> m_syncServer;
    const SelfDeviceSource* m_self;
    std::vector<LibraryRecord> m_localLibraries;
    LocalLibraryUI& m_ui;
    DeviceType m_deviceType;
    PayloadLoader m_loadPayload;
    SerializedLoader<PayloadRef> m_loadedLibraries;
    RecursiveTaskMutex m_libraryUnloadMutex;
    LibraryTaskScheduler m_tasks;
    std::set<NodeID> m_syncInstances;
    Signal<> m_libraryListChangeSignal;
    Signal<> m_syncFinishSignal;
    ConnectionContainer m_connections;
    std::vector<Task> m_libraryStatsTasks;
    APIGuard m_apiGuard;
    bool m_disposing = false;
    bool m_disposed = false;
};

} // namespace quillo::registry
