#pragma once
// The root object of the server: owns the global cache, this device's
// identity, the library registry and the list of libraries shown. Its start
// activity loads every library of the libraries folder and makes them
// active; the list is rebuilt 100 ms after the registry's list changes and
// every 2 minutes, and each rebuild recomputes the libraries' statistics.
#include <filesystem>
#include <memory>
#include <vector>
#include "app-web/server/LibraryInfo.h"
#include "app-web/server/ServerPaths.h"
#include "app-web/web/WebPairingUI.h"
#include "core/activity/Activity.h"
#include "core/runtime/Task.h"
#include "core/signal/Signal.h"
#include "librarystorage/registry/LibraryPayload.h"
#include "librarystorage/registry/SyncServerLink.h"

namespace quillo {

class DelayedAction;
class GlobalCache;
class Timer;
class AmbiguousChangeDecisionMaker;

namespace jit {
class QuilloJITStorageHandler;
}

namespace registry {
class LocalLibraryRegistry;
class LocalLibraryUI;
} // namespace registry
namespace sync {
class BramoSyncServer;
} // namespace sync

class BramoServerApp {
public:
    struct Options {
        ServerPaths paths;
        // Folder of this device's identity; empty runs without one, and so
        // without the peer server.
        std::filesystem::path identityFolder;
        std::chrono::milliseconds listUpdateDelay{100};
        std::chrono::milliseconds statsInterval{std::chrono::minutes(2)};
        // Clones a library after an accepted invitation; unset: from the inviting device, without its files.
        web::WebPairingUI::CloneLibrary cloneLibrary;
    };

    // Creates the libraries folder when missing and starts the start activity.
    explicit BramoServerApp(const Options& options);
    ~BramoServerApp();
    BramoServerApp(const BramoServerApp&) = delete;
    BramoServerApp& operator=(const BramoServerApp&) = delete;

    // Rebuilds the list from the registry's records.
    void updateAllLibraries();
    // Stops the timer and the update action, interrupts and joins the
    // statistics tasks, stops every activity, shuts the peer server down (no
    // peer call runs on), disposes the registry, then the global cache.
    // Once only.
    void shutdown();

    const std::vector<std::shared_ptr<LibraryInfo>>& libraries() const { return m_libraries; }
    Signal<>& librariesChangeSignal() { return m_librariesChangeSignal; }
    registry::LocalLibraryRegistry& libraryRegistry() { return *m_registry; }

    // The page's prompt: its buttons answer the question shown.
    void acceptRequest();
    void declineRequest();
    web::WebPairingUI& pairingUI() { return *m_pairingUI; }
    // The sync server's device list and its change signal.
    std::vector<registry::SyncDeviceInfo> devices() const;
    Signal<>& devicesChangeSignal();
    // The start activity; null once it has been joined by shutdown.
    const std::shared_ptr<Activity>& startActivity() const { return m_startActivity; }

private:
    std::unique_ptr<registry::LocalLibraryUI> makePairingUI();
    void start(Activity::Context& context);
    void updateLibrary(const registry::PayloadRef& library, const std::shared_ptr<LibraryInfo>& info);
    void updateStats(const registry::PayloadRef& library, const std::shared_ptr<LibraryInfo>& info);

    Options m_options;
    std::unique_ptr<GlobalCache> m_globalCache;
    std::shared_ptr<sync::BramoSyncServer> m_syncServer; // none without an identity folder
    // Serves "quillo-file" URLs from this device's libraries, its cache and
    // connected devices; none without the sync server.
    std::shared_ptr<jit::QuilloJITStorageHandler> m_jitStorageHandler;
    std::unique_ptr<registry::LocalLibraryUI> m_ui;
    web::WebPairingUI* m_pairingUI = nullptr; // m_ui
    std::unique_ptr<AmbiguousChangeDecisionMaker> m_decisionMaker;
    std::unique_ptr<registry::LocalLibraryRegistry> m_registry;
    std::vector<std::shared_ptr<LibraryInfo>> m_libraries;
    std::shared_ptr<DelayedAction> m_librariesUpdateAction;
    std::unique_ptr<Timer> m_statsTimer;
    Task m_updateStatsTask;
    std::vector<Task> m_statsTasks;
    Signal<> m_librariesChangeSignal;
    ConnectionContainer m_connections;
    ConnectionContainer m_individualLibrariesConnections;
    std::shared_ptr<Activity> m_startActivity;
    bool m_shutDown = false;
};

} // namespace quillo
