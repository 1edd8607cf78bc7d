#pragma once
// The control routes of a test peer with a libraries folder: libraries
// created from a folder of photos and listed with their instances and HEAD,
// invitations sent, accepted invitations cloned into the libraries folder,
// synchronisation started at once, and small catalog edits (a keyword, a
// deletion, a storage limit, a library kept inactive, an event made and
// renamed, a file's caption set or the file renamed) with a catalog
// summary to compare devices by: every file listed with its container and
// place, so that a file in two containers' lists is listed twice.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/runtime/Task.h"
#include "librarybase/pairing/DeviceRecords.h"
#include "librarybase/node/NodeID.h"
#include "librarystorage/registry/LibraryPayload.h"

namespace quillo {
class GlobalCache;
class HttpRouter;
}
namespace quillo::registry {
class LocalLibraryRegistry;
}
namespace quillo::sync {
class BramoSyncServer;
}

namespace quillo {

class LibraryControl {
public:
    LibraryControl(registry::LocalLibraryRegistry& registry, sync::BramoSyncServer& server, GlobalCache& globalCache,
                   std::filesystem::path librariesPath);
    ~LibraryControl();
    LibraryControl(const LibraryControl&) = delete;
    LibraryControl& operator=(const LibraryControl&) = delete;

    // Loads every library folder directly inside the libraries folder and makes them active.
    void loadAll();
    void registerRoutes(HttpRouter& router);
    // The clone that follows an accepted invitation, in a task of its own.
    void cloneAfterInvite(const PairedDevice& inviter, const NodeID& sourceInstance, const NodeID& instanceID,
                          const std::string& libraryName);
    // Ends the invitation and clone tasks; before the server shuts down.
    void shutdown();

private:
    struct CloneRecord {
        std::string name;
        std::filesystem::path folder;
        std::string state = "running";
        std::string error;
        nlohmann::json result;
        // Steady-clock seconds (CLOCK_MONOTONIC) of the start, the end and each stage entered.
        double startedAt = 0;
        double endedAt = 0;
        nlohmann::json stages = nlohmann::json::array();
    };

    nlohmann::json createLibrary(const nlohmann::json& body);
    nlohmann::json listLibraries();
    nlohmann::json importPhotos(const nlohmann::json& body);
    nlohmann::json invite(const nlohmann::json& body);
    nlohmann::json synchronizeNow(const nlohmann::json& body);
    nlohmann::json addKeyword(const nlohmann::json& body);
    nlohmann::json deleteFile(const nlohmann::json& body);
    nlohmann::json setStorageLimit(const nlohmann::json& body);
    nlohmann::json setInactive(const nlohmann::json& body);
    nlohmann::json createEvent(const nlohmann::json& body);
    nlohmann::json renameEvent(const nlohmann::json& body);
    nlohmann::json setCaption(const nlohmann::json& body);
    nlohmann::json renameFile(const nlohmann::json& body);
    nlohmann::json catalogSummary(const NodeID& instance);
    // The loaded library whose own instance has that id; throws when none.
    registry::PayloadRef libraryOf(const NodeID& instance) const;

    registry::LocalLibraryRegistry& m_registry;
    sync::BramoSyncServer& m_server;
    GlobalCache& m_globalCache;
    std::filesystem::path m_librariesPath;
    std::string m_inviteState = "idle";
    std::string m_inviteStage;
    std::string m_inviteError;
    Task m_inviteTask;
    std::vector<CloneRecord> m_clones;
    std::vector<Task> m_cloneTasks;
};

} // namespace quillo
