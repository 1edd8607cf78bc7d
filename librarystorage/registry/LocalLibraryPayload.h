#pragma once
// One loaded library folder: holds the folder's lock, its revision store and
// its folder storage with the node store, and ends them in order.
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>
#include "core/activity/Activity.h"
#include "core/signal/Signal.h"
#include "librarybase/schema/DeviceIdentity.h"
#include "librarystorage/registry/LibraryPayload.h"
#include "librarystorage/storage/FSLock.h"

namespace quillo {
class BramoLibraryStorageFolder;
class FolderLibraryRevStorage;
class Library;
}

namespace quillo::registry {

struct LocalLibraryContext {
    // Called while another process holds the folder's lock.
    std::function<void(const FSLock::InstanceID& holder, const std::filesystem::path& folder)> notifyWaiting;
    // This device's record; null leaves the local instance's fields empty.
    const SelfDeviceSource* self = nullptr;
    // Asked before an older catalog is upgraded; empty allows it.
    std::function<bool()> confirmUpgrade;
    Duration lockRenewDelay = std::chrono::seconds(20);
};

class LocalLibraryPayload final : public LibraryPayload {
public:
    // Throws "Library file does not exist: %s" for a folder without catalog,
    // and the lock's or the catalog's failure otherwise; nothing stays locked.
    static std::shared_ptr<LocalLibraryPayload> load(const std::filesystem::path& folder,
                                                     const LocalLibraryContext& context);
    ~LocalLibraryPayload() override;

    const std::filesystem::path& path() const override { return m_libraryPath; }
    PayloadState state() const override { return m_state; }
    PayloadSignals& signals() override { return m_signals; }
    LibraryIdentity identity() const override;
    bool correctInstance(const std::optional<KnownInstancePlace>& known, const DeviceIdentity& self,
                         LocalLibraryUI& ui) override;
    bool isActive() const override;
    void setActive(bool active) override;
    std::vector<NodeID> otherInstances() const override;
    void initializeFileRelations() override {}
    void refreshKeywords() override {}
    void updateFileRelations() override {}
    void performScan(Activity::Context&) override {}
    void performOrganization(Activity::Context& context) override;
    void updateExportCollections(Activity::Context&, std::vector<ExportCollectionError>&) override {}
    void createRevision() override;
    void cleanUpRevisions(Activity::Context&) override {}
    void shutdown() override;
    void discardAll() override;

    Library& library() { return *m_library; }
    BramoLibraryStorageFolder* storage() { return m_libraryStorage.get(); }
    FolderLibraryRevStorage* revStorage() { return m_revStorage.get(); }
    // Automatic imports still running; shutdown cancels them and waits for them.
    void addImportActivity(std::shared_ptr<Activity> activity) { m_importActivities.push_back(std::move(activity)); }

private:
    explicit LocalLibraryPayload(std::filesystem::path folder);
    void acquireLockSync();
    void onLockStateChanged(FSLock::State state);
    void disposeAll(bool noSave);

    std::filesystem::path m_libraryPath;
    std::unique_ptr<FolderLibraryRevStorage> m_revStorage;
    std::unique_ptr<BramoLibraryStorageFolder> m_libraryStorage;
    Library* m_library = nullptr;
    std::vector<std::shared_ptr<Activity>> m_importActivities;
    ConnectionContainer m_connections;
    std::function<void(const FSLock::InstanceID&, const std::filesystem::path&)> m_notifyWaiting;
    std::unique_ptr<FSLock> m_lock;
    PayloadState m_state = PayloadState::open;
    PayloadSignals m_signals;
};

} // namespace quillo::registry
