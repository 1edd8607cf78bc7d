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
#include "librarystorage/registry/InstanceSyncHooks.h"
#include "librarystorage/registry/LibraryPayload.h"
#include "librarystorage/storage/FSLock.h"

namespace quillo {
class AmbiguousChangeDecisionMaker;
class BramoLibraryStorageFolder;
class CachedFileRelationSources;
class ChangeDetector;
class ChangeRegulator;
class FolderRegulation;
class FolderLibraryRevStorage;
class GlobalCache;
class ImageCache;
class Library;
class LibraryFeaturesImpl;
}

namespace quillo::registry {

class AutoImporter;
struct AutoImporterEvent;
struct CatalogHeadComparison;
class SyncServerLink;

struct LocalLibraryContext {
    // Called while another process holds the folder's lock.
    std::function<void(const FSLock::InstanceID& holder, const std::filesystem::path& folder)> notifyWaiting;
    // This device's record; null leaves the local instance's fields empty.
    const SelfDeviceSource* self = nullptr;
    // Asked before an older catalog is upgraded; empty allows it.
    std::function<bool()> confirmUpgrade;
    Duration lockRenewDelay = std::chrono::seconds(20);
    // Shares its in-memory thumbnails with the library's image cache; may be null.
    GlobalCache* globalCache = nullptr;
    // Decides ambiguous folder changes after a scan; null dismisses them all.
    AmbiguousChangeDecisionMaker* decisionMaker = nullptr;
    // Told when the image cache cannot use its disk stores; may be null.
    LocalLibraryUI* ui = nullptr;
    // Load workers of the library's image cache; 0 is one per hardware thread.
    unsigned cacheWorkers = 2;
    // Passed to the auto-importer; may be null.
    SyncServerLink* syncServer = nullptr;
    // Starts one automatic import and returns its activity; while unset,
    // automatic imports are logged and skipped.
    std::function<std::shared_ptr<Activity>(const AutoImporterEvent&)> importCallback;
    // How the library pulls changes from its other instances.
    InstanceSyncHooks syncHooks = InstanceSyncHooks::unavailable();
    // False leaves the comparison of the catalog with HEAD out of the load,
    // to measure what it costs; never for a library in use.
    bool compareCatalogWithHead = true;
};

class InstanceSynchronizer;
class PayloadChangeTracker;

class LocalLibraryPayload final : public LibraryPayload {
public:
    // Throws NotALibraryFolder for a folder without catalog,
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
    void initializeFileRelations() override;
    void refreshKeywords() override;
    void updateFileRelations() override;
    void performScan(Activity::Context& context) override;
    void performOrganization(Activity::Context& context) override;
    void updateExportCollections(Activity::Context& context, std::vector<ExportCollectionError>& errors) override;
    void createRevision() override;
    void cleanUpRevisions(Activity::Context& context) override;
    void synchronizeWithInstance(Node<InstanceNodeData> instance, BramoAPIAccessor& accessor,
                                 Activity::Context& context) override;
    void shutdown() override;
    void discardAll() override;

    Library& library() override { return *m_library; }
    BramoLibraryStorageFolder* storage() override { return m_libraryStorage.get(); }
    FolderLibraryRevStorage* revStorage() override { return m_revStorage.get(); }
    ImageCache* imageCache() override { return m_imageCache.get(); }
    PayloadChangeTracker* changeTracker() { return m_tracker.get(); }
    // Installs the folder watch and the organisation listeners; runs once,
    // at the start of the first scan or organisation.
    void setupOrganization();
    // Automatic imports still running; shutdown cancels them and waits for them.
    void addImportActivity(std::shared_ptr<Activity> activity) { m_importActivities.push_back(std::move(activity)); }

private:
    explicit LocalLibraryPayload(std::filesystem::path folder);
    void acquireLockSync();
    // Shows how much of the wait for another holder of the lock has passed.
    std::shared_ptr<Activity> startLockCheck();
    void onLockStateChanged(FSLock::State state);
    // Emits libraryFailed from a task of its own, unless this payload is gone by then.
    void reportFailureLater(PayloadState previous, std::string reason);
    void disposeAll(bool noSave);
    void connectStorage();
    // A crash, a failed save or a restored backup may leave the catalog
    // behind its HEAD, ahead of it or both: a lag is made up from HEAD,
    // changes not in HEAD are merged with it and stored as a new revision.
    // True when the library's files changed.
    bool alignCatalogWithHead(const CatalogHeadComparison& comparison);
    // Throws when the catalog made up from HEAD was not written in full.
    void saveAlignedCatalog();
    void runAutoImport(const AutoImporterEvent& event);
    // False when cancelled.
    bool updateExportCollection(Activity::Context& context, Node<ExportCollectionNodeData> collection,
                                std::vector<ExportCollectionError>& errors);

    std::filesystem::path m_libraryPath;
    std::unique_ptr<FolderLibraryRevStorage> m_revStorage;
    std::shared_ptr<BramoLibraryStorageFolder> m_libraryStorage;
    Library* m_library = nullptr;
    GlobalCache* m_globalCache = nullptr;
    std::shared_ptr<ImageCache> m_imageCache;
    std::unique_ptr<CachedFileRelationSources> m_sources;
    std::unique_ptr<LibraryFeaturesImpl> m_features;
    std::unique_ptr<PayloadChangeTracker> m_tracker;
    std::unique_ptr<ChangeDetector> m_detector;
    std::unique_ptr<ChangeRegulator> m_regulator;
    std::unique_ptr<FolderRegulation> m_regulation;
    AmbiguousChangeDecisionMaker* m_decisionMaker = nullptr;
    bool m_organizationSetUp = false;
    std::weak_ptr<LocalLibraryPayload> m_self;
    std::vector<std::shared_ptr<Activity>> m_importActivities;
    SyncServerLink* m_syncServer = nullptr;
    std::unique_ptr<InstanceSynchronizer> m_synchronizer;
    std::function<std::shared_ptr<Activity>(const AutoImporterEvent&)> m_importCallback;
    std::unique_ptr<AutoImporter> m_autoImporter;
    ConnectionContainer m_connections;
    std::function<void(const FSLock::InstanceID&, const std::filesystem::path&)> m_notifyWaiting;
    std::unique_ptr<FSLock> m_lock;
    PayloadState m_state = PayloadState::open;
    PayloadSignals m_signals;
};

} // namespace quillo::registry
