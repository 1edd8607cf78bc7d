/*
 * Opens a library folder under its lock, keeps its parts together while it is in use and takes
 * them down again. load() gets the lock, builds the cache, revisions and storage, and brings the
 * catalog in line with the HEAD revision. Watching and change detection are set up later, by the
 * first scan or organization. Work is asked for through m_signals and carried out by the methods
 * that take an activity context. Many steps wait and let other tasks run, during which the library
 * may be disposed, so members are tested again after such waits.
 */
#include "librarystorage/registry/LocalLibraryPayload.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "cache/globalcache/GlobalCache.h"
#include "cache/imagecache/ImageCache.h"
#include "core/log/Log.h"
#include "core/runtime/ManualEvent.h"
#include "filesystem/url/URLNode.h"
#include "library/keywords/KeywordTree.h"
#include "library/relations/FileRelationComputation.h"
#include "librarybase/rules/BuiltinNodes.h"
#include "librarybase/search/DuplicateDetector.h"
#include "librarybase/store/Library.h"
#include "librarystorage/changes/AmbiguousChangeResolver.h"
#include "librarystorage/changes/ChangeDetector.h"
#include "librarystorage/changes/ChangeRegulator.h"
#include "librarystorage/changes/ImageCacheFileStates.h"
#include "librarystorage/import/InterruptedImports.h"
#include "library/export/ExportRefresh.h"
#include "library/relations/CachedFileRelationSources.h"
#include "librarystorage/registry/AutoImporter.h"
#include "librarystorage/registry/CatalogHeadAgreement.h"
#include "librarystorage/registry/InstanceSynchronizer.h"
#include "librarystorage/storage/LibraryFeaturesImpl.h"
#include "librarystorage/registry/LocalLibraryExportContext.h"
#include "librarystorage/registry/NotALibraryFolder.h"
#include "librarystorage/registry/PayloadChangeTracker.h"
#include "librarystorage/registry/PayloadProgress.h"
#include "librarystorage/registry/PayloadUpkeep.h"
#include "librarystorage/changes/FolderRegulation.h"
#include "librarystorage/revisions/FolderLibraryRevStorage.h"
#include "librarystorage/revisions/RevisionHistory.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/storage/CatalogFiles.h"
#include "librarystorage/storage/StorageRules.h"
#include "librarystorage/registry/ActivityTexts.h"
#include "librarystorage/sync/PendingMoves.h"

namespace quillo::registry {

namespace {

constexpr LogChannel logger("bramo.library.locallibrary");

std::string_view lockStateName(FSLock::State state)
{
    switch (state) {
    case FSLock::State::acquiring: return "acquiring";
    case FSLock::State::acquired: return "acquired";
    case FSLock::State::failed: return "failed";
    case FSLock::State::released: return "released";
    }
    return "unknown";
}

// Stands in when the context brings no decision maker, so m_decisionMaker can be used without a
// null test after load().
DefaultDecisionMaker dismissEverything;

// When the file was last written, in seconds since 1970.
std::optional<std::int64_t> writtenAt(const std::filesystem::path& file)
{
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0)
        return std::nullopt;
    return static_cast<std::int64_t>(status.st_mtim.tv_sec);
}

} // namespace

LocalLibraryPayload::LocalLibraryPayload(std::filesystem::path folder) : m_libraryPath(std::move(folder)) {}

LocalLibraryPayload::~LocalLibraryPayload()
{
    // The handlers hold raw pointers to this payload, so they are cut off before the members they
    // use are taken down.
    m_connections.clear();
    if (m_state != PayloadState::closed)
        discardAll();
    // The lock goes last, after the storage and cache have stopped using the folder.
    if (m_lock && m_lock->state().get() != FSLock::State::released)
        m_lock->release(true);
}

// Returns a payload that is fully loaded or throws. Once the lock is held, a failure undoes
// everything built so far and gives the lock back before the exception leaves.
std::shared_ptr<LocalLibraryPayload> LocalLibraryPayload::load(const std::filesystem::path& folder,
                                                               const LocalLibraryContext& context)
{
    // A folder that cannot be listed is said to be so, not taken for one without a library file.
    std::error_code unreadable;
    std::filesystem::directory_iterator probe(folder, unreadable);
    // A folder that does not exist is let through here and left to the catalog check below.
    if (unreadable && unreadable != std::errc::no_such_file_or_directory)
        throw std::runtime_error(fmt::format("Cannot read library folder {}: {}", folder.string(), unreadable.message()));
    const std::filesystem::path catalogFile = existsAnyFile(folder, libraryFilename, libraryLegacyFilenames);
    if (catalogFile.empty())
        throw NotALibraryFolder(folder);
    std::shared_ptr<LocalLibraryPayload> payload(new LocalLibraryPayload(folder));
    payload->m_lock = std::make_unique<FSLock>(folder, FSLock::generateInstanceID(), context.lockRenewDelay);
    payload->m_notifyWaiting = context.notifyWaiting;
    payload->acquireLockSync();
    FSLock::State lockState = payload->m_lock->state().get();
    if (lockState == FSLock::State::failed)
        throw std::runtime_error(fmt::format("Failed to lock the library: {}", payload->m_lock->failureReason()));
    if (lockState != FSLock::State::acquired)
        throw std::runtime_error(fmt::format(
            "Library lock is in an unexpected state after attempting to acquire it: {}", lockStateName(lockState)));
    try {
        // The handlers capture a raw pointer because the payload itself owns their connections; a
        // shared pointer in them would keep it alive for good.
        LocalLibraryPayload* self = payload.get();
        // Kept for reportFailureLater(), which needs a weak reference to the payload.
        payload->m_self = payload;
        payload->m_connections += payload->m_lock->state().changeSignal().connect(
            [self](const FSLock::State& state) { self->onLockStateChanged(state); });
        payload->m_globalCache = context.globalCache;
        payload->m_syncServer = context.syncServer;
        // A HEAD other than the one taken in (a merge, or the source is
        // behind) is announced, so that the source takes it in too; once it
        // has, both HEADs are equal and nothing is announced back.
        payload->m_synchronizer = std::make_unique<InstanceSynchronizer>(context.syncHooks, [self](const RevisionID& taken) {
            if (self->m_revStorage && self->m_revStorage->head() != taken)
                self->m_signals.headRevisionChange.emit();
        });
        payload->m_importCallback = context.importCallback;
        payload->m_decisionMaker = context.decisionMaker ? context.decisionMaker : &dismissEverything;
        logger.info("Loading cache...");
        std::shared_ptr<RamImageCache> ram;
        // The RAM part of the cache is shared with the global cache when there is one; otherwise
        // the image cache is given none.
        if (context.globalCache)
            ram = context.globalCache->imageCache().ramCache();
        payload->m_imageCache = std::make_shared<ImageCache>(folder / ".cache", ram, context.cacheWorkers);
        // A cache that works in RAM only does not do for a library: the load is given up, after
        // telling the user if there is a UI.
        if (payload->m_imageCache->isInRAMOnlyMode()) {
            if (context.ui)
                context.ui->showCacheLoadError(*payload->m_imageCache);
            throw std::runtime_error("Failed to initialize image cache.");
        }
        logger.info("Loading revisions...");
        payload->m_revStorage = openRevStorage(folder / ".revs");
        logger.info("Loading library...");
        payload->m_libraryStorage = std::make_shared<BramoLibraryStorageFolder>(urlNode(folder), payload->m_imageCache);
        payload->m_connections +=
            payload->m_revStorage->revisionsChangeSignal().connect([self] { self->m_signals.refreshInfo.emit(); });
        // The catalog is compared with HEAD while the load goes on: the
        // steps up to the alignment change no field that revisions hold.
        std::optional<CatalogHeadCheck> headCheck;
        // The catalog's write time is read before the load, ahead of the later steps that can save
        // the catalog anew.
        if (context.compareCatalogWithHead)
            headCheck.emplace(*payload->m_revStorage, writtenAt(catalogFile));
        payload->m_library = &payload->m_libraryStorage->load(
            context.confirmUpgrade, [&headCheck](BramoLibraryStorageFolder::CatalogRecords records) {
                if (headCheck)
                    headCheck->checkCatalogRecords(std::move(records));
            });
        // Runs on the freshly loaded library before the storage is connected, so the change
        // tracker is not yet there while these nodes are made and paths corrected.
        createMissingBuiltinNodes(*payload->m_library, context.self);
        fixAbsoluteShoeBoxPaths(*payload->m_library);
        payload->connectStorage();
        sync::finishPendingMoves(*payload->m_libraryStorage);
        if (headCheck)
            headCheck->checkLibrary(*payload->m_library);
        logger.info("Preloading cached metadata...");
        // A failed preload is only logged, and the load goes on to the steps that fetch missing
        // metadata and checksums.
        try {
            payload->m_imageCache->preloadMetadata();
        } catch (const std::exception& e) {
            logger.failure(LogLevel::error, "Failed to pre-load cached metadata", e);
        }
        logger.info("Loading missing metadata...");
        loadMissingMetadata(*payload->m_library, *payload->m_imageCache, folder);
        logger.info("Loading weak checksums...");
        loadWeakChecksums(*payload->m_library, *payload->m_imageCache);
        // Without a requested comparison headCheck is empty and the alignment is skipped.
        const bool headBroughtFiles = headCheck && payload->alignCatalogWithHead(headCheck->result());
        // After the alignment: a cut-off import's copies join the catalog HEAD gave.
        const InterruptedImports recovered = recoverInterruptedImports(*payload->m_libraryStorage);
        // The first round ran before these files were in the catalog, so both steps are repeated,
        // but only if the alignment or the recovery may have brought some.
        if (headBroughtFiles || recovered.adopted > 0 || recovered.finished > 0) {
            loadMissingMetadata(*payload->m_library, *payload->m_imageCache, folder);
            loadWeakChecksums(*payload->m_library, *payload->m_imageCache);
        }
    } catch (...) {
        // Handlers go first, then the parts, without saving a half-loaded catalog, and the lock
        // last, so no other instance gets the folder while it is still in use. The closed state
        // keeps the destructor from discarding a second time.
        payload->m_connections.clear();
        payload->disposeAll(true);
        payload->m_lock->release(true);
        payload->m_state = PayloadState::closed;
        throw;
    }
    return payload;
}

// Requests the lock and blocks the calling task until the request is settled. It does not judge
// the outcome: load() reads the state afterwards and throws unless the lock was acquired.
void LocalLibraryPayload::acquireLockSync()
{
    ManualEvent settled;
    ConnectionContainer listeners;
    // Connected before acquire() is called, so a state that settles during that call is noticed
    // too.
    listeners += m_lock->state().changeSignal().connect([&](const FSLock::State& state) {
        if (state != FSLock::State::acquiring) {
            listeners.clear();
            settled.emit();
        }
    });
    std::shared_ptr<Activity> lockCheck;
    listeners += m_lock->waitingForLockSignal().connect([this, &lockCheck](const FSLock::InstanceID& holder) {
        if (m_notifyWaiting)
            m_notifyWaiting(holder, m_libraryPath);
        // The waiting signal may come repeatedly; a new check starts only when none is running.
        if (!lockCheck || lockCheck->state() == Activity::State::finished)
            lockCheck = startLockCheck();
    });
    logger.info("Acquiring library lock...");
    // The count is taken before the request, so a settling that happens before the wait begins
    // ends the wait instead of being missed.
    std::uint64_t reference = settled.emitCount();
    m_lock->acquire(FSLock::AcquireMode::acquireOrResume);
    FSLock::State state = m_lock->state().get();
    while (state == FSLock::State::acquiring || (state == FSLock::State::released && settled.emitCount() == reference)) {
        reference = settled.waitFor(durationMax, reference, false);
        state = m_lock->state().get();
    }
    listeners.clear();
    // The check reads the lock: it ends (within one step) before the lock can go.
    if (lockCheck) {
        lockCheck->cancel();
        lockCheck->joinUninterruptible();
    }
}

// Shows the progress of waiting for a lock that another instance may hold. It only measures the
// time against the longest time an acquisition can take; the lock does its own work meanwhile. It
// ends when cancelled, when the lock leaves the acquiring state or when the time is nearly up.
std::shared_ptr<Activity> LocalLibraryPayload::startLockCheck()
{
    FSLock* lock = m_lock.get();
    return runActivity([lock, path = m_libraryPath](Activity::Context& context) {
        using std::chrono::milliseconds;
        constexpr Duration step = milliseconds(100);
        context.libraryPath = path;
        context.title = libraryText<"Checking If Lock Is Still Active">();
        if (context.checkpoint().canceled)
            return;
        const Duration maximum = lock->maxLockAquisitionDuration();
        const std::int64_t maximumMs = std::chrono::duration_cast<milliseconds>(maximum).count();
        const MonoTime start = currentTime();
        // The loop is entered only if the maximum is longer than one step, so the division below
        // never meets a maximum of zero.
        while (currentTime() + step < start + maximum) {
            const std::int64_t elapsedMs = std::chrono::duration_cast<milliseconds>(currentTime() - start).count();
            context.amountDone = elapsedMs;
            context.totalAmount = maximumMs;
            // With a maximum of 20000 ms, 5000 ms elapsed gives 5000 * 100.0 / 20000, shown as "25
            // %".
            context.amountText = fmt::format("{} %", static_cast<std::int64_t>(elapsedMs * 100.0 / maximumMs));
            if (context.checkpoint().canceled || lock->state().get() != FSLock::State::acquiring)
                return;
            sleep(step);
        }
    });
}

// Follows the lock after load() has connected to it. Acquiring opens the payload; a failure takes
// nothing down here but is passed on through libraryFailed, together with the state the payload
// had. Other states are ignored.
void LocalLibraryPayload::onLockStateChanged(FSLock::State state)
{
    if (state == FSLock::State::acquired) {
        m_state = PayloadState::open;
    } else if (state == FSLock::State::failed) {
        logger.error("Disposing local library after lock failure");
        // The lock reports from its own task, which the discarding of this library ends and joins.
        reportFailureLater(m_state, m_lock->failureReason());
    }
}

void LocalLibraryPayload::reportFailureLater(PayloadState previous, std::string reason)
{
    // The weak reference lets the payload be destroyed before the task runs, in which case nothing
    // is reported. While the signal is emitted, the locked pointer keeps the payload alive.
    std::weak_ptr<LocalLibraryPayload> weak = m_self;
    runTask([weak, previous, reason = std::move(reason)] {
        if (auto payload = weak.lock())
            payload->m_signals.libraryFailed.emit(previous, reason);
    });
}

// Yields an empty identity when no library is loaded, and leaves the instance ID at its default
// when the root names no instance of its own.
LibraryIdentity LocalLibraryPayload::identity() const
{
    LibraryIdentity identity;
    if (!m_library)
        return identity;
    auto root = m_library->rootNode();
    identity.name = std::string(root.name().view());
    identity.id = m_library->getNodeID(root.runtimeID());
    if (auto instance = root.instance())
        identity.instanceID = m_library->getNodeID(instance.runtimeID());
    return identity;
}

bool LocalLibraryPayload::correctInstance(const std::optional<KnownInstancePlace>& known, const DeviceIdentity& self,
                                          LocalLibraryUI& ui)
{
    if (!m_library)
        return false;
    return correctLibraryInstance(*m_library, m_libraryPath, known, self, ui);
}

bool LocalLibraryPayload::isActive() const
{
    // A payload without storage, as after its disposal, counts as inactive.
    return m_libraryStorage && m_libraryStorage->organizeMode() == FolderStorageOrganizeMode::normal;
}

// Switches automatic organizing and importing together. Does nothing once the storage is gone.
void LocalLibraryPayload::setActive(bool active)
{
    if (!m_libraryStorage)
        return;
    m_libraryStorage->setOrganizeMode(active ? FolderStorageOrganizeMode::normal
                                             : FolderStorageOrganizeMode::noAutoOrganize);
    // The importer may not exist yet; setupOrganization() then derives its suspended state from
    // the organize mode set above.
    if (m_autoImporter)
        m_autoImporter->suspended(!active);
    // An export update is requested on activation, so marked collections do not have to wait for
    // another change.
    if (active)
        m_signals.triggerExportCollectionUpdate.emit();
}

// Lists the instances other than this one. If the root names no instance of its own, nothing is
// left out.
std::vector<NodeID> LocalLibraryPayload::otherInstances() const
{
    std::vector<NodeID> ids;
    if (!m_library)
        return ids;
    auto root = m_library->rootNode();
    auto own = root.instance();
    root.instances().get().forEach([&](Node<InstanceNodeData> instance) {
        if (instance != own)
            ids.push_back(m_library->getNodeID(instance.runtimeID()));
    });
    return ids;
}

// Builds the parts that work on the loaded library and hooks them to the storage. It must run
// after m_library is set and before the alignment with HEAD and the recovery of imports, which
// change the library.
void LocalLibraryPayload::connectStorage()
{
    m_sources = std::make_unique<CachedFileRelationSources>(*m_library, m_libraryStorage->duplicateDetector(), *m_imageCache);
    m_features = std::make_unique<LibraryFeaturesImpl>(*m_libraryStorage, *m_imageCache);
    m_libraryStorage->libraryFeatures(m_features.get());
    // The tracker's query holds a raw storage pointer, which is why disposeAll() drops the tracker
    // before it lets the storage go.
    BramoLibraryStorageFolder* storage = m_libraryStorage.get();
    m_tracker = std::make_unique<PayloadChangeTracker>(
        *m_library, m_signals, [storage] { return storage->organizeMode() == FolderStorageOrganizeMode::normal; });
    m_connections += m_libraryStorage->reorganizeSignal().connect([this] {
        m_signals.triggerScan.emit();
        m_signals.triggerOrganize.emit();
        m_signals.triggerRevision.emit();
    });
}

// Computes the file relations in two stages: a reduced pass here that finds sidecars, which the
// caller waits for, and the full one, which is only requested by marking all containers. The
// tracker's watching state makes sure this happens once.
void LocalLibraryPayload::initializeFileRelations()
{
    if (!m_tracker || m_tracker->watchingFiles())
        return;
    // Watching starts before the computation, so files changed while it gives way to other tasks
    // are still recorded.
    m_tracker->watchFiles();
    auto activity = runActivity([this](Activity::Context& context) {
        // The checkpoint lets progress be shown, but a cancellation is only logged: the
        // organization that is set up next relies on the result.
        auto checkpoint = [&] {
            if (context.checkpoint().canceled)
                logger.diagnostic("Ignoring cancellation request during file relation setup");
        };
        context.libraryPath = m_libraryPath;
        context.title = libraryText<"Computing Initial File Relations">();
        context.message = libraryText<"Collecting file hashes">();
        checkpoint();
        logger.info("Setting up duplicate detector...");
        DuplicateDetector& duplicates = m_libraryStorage->duplicateDetector();
        // The detector may already have been filled by earlier work on the storage; it is not
        // filled twice.
        if (!duplicates.initialized())
            duplicates.initialize(*m_library);
        context.message = libraryText<"Computing initial reduced relations between library files">();
        checkpoint();
        logger.info("Computing reduced initial file relations...");
        m_features->computeAllFileRelations(FileRelationComputationMode::determineSidecars);
    });
    activity->joinUninterruptible();
    // The library may have been disposed during the join, and the tracker goes with it.
    if (!m_tracker)
        return;
    logger.info("Triggering full initial file relations...");
    m_tracker->markAllContainers();
    m_signals.triggerImmediateFileRelationsUpdate.emit();
}

// Builds the change detection, regulation and automatic import on first use; later calls return at
// once. A scan or an organization may be the first to need them, so both call it.
void LocalLibraryPayload::setupOrganization()
{
    if (m_organizationSetUp || !m_libraryStorage)
        return;
    // Set before the first wait, so a second caller arriving meanwhile does not build everything
    // again. Such a caller may find m_detector still null, which performScan() tests for.
    m_organizationSetUp = true;
    initializeFileRelations();
    if (!m_libraryStorage)
        return;
    logger.info("Updating local storage flags...");
    updateLocalStorageFlags(*m_libraryStorage);
    // The regulation comes first because it supplies the file states to the detector and the
    // services to the regulator. disposeAll() drops the three in the opposite order.
    m_regulation = std::make_unique<FolderRegulation>(*m_libraryStorage, *m_imageCache, m_globalCache,
                                                      m_libraryStorage->importTransfers(), m_features.get());
    m_detector = std::make_unique<ChangeDetector>(*m_library, m_libraryStorage->basePath(), m_regulation->fileStates(),
                                                  m_libraryStorage->duplicateDetector());
    BramoLibraryStorageFolder* storage = m_libraryStorage.get();
    m_regulator = std::make_unique<ChangeRegulator>(*m_library, *m_detector, [storage] { storage->save(); },
                                                    m_regulation->services());
    m_autoImporter = std::make_unique<AutoImporter>(*m_library, *m_libraryStorage, m_syncServer,
                                                    [this](const AutoImporterEvent& event) { runAutoImport(event); });
    // The mode may have been set before the importer existed, so it is taken over here.
    m_autoImporter->suspended(m_libraryStorage->organizeMode() != FolderStorageOrganizeMode::normal);
    // Detected changes are not handled on the spot but lead to a requested scan.
    m_connections += m_detector->changeSignal().connect([this] { m_signals.triggerScan.emit(); });
    m_connections += m_regulator->autoAppliedChangeSignal().connect(
        [this](const AutoAppliedChange&) { m_signals.triggerQuickRevision.emit(); });
    // Watching begins only after the handlers are connected, so an early change finds someone
    // listening.
    m_tracker->watchOrganization();
    m_detector->startWatching();
    m_autoImporter->startWatching();
    // All export collections are marked once, since changes from before the watching began were
    // not recorded.
    m_tracker->markAllExportCollections();
    logger.info("Library organizaton set up.");
}

// Carries file system changes into the library. The detector first scans the outstanding URLs,
// then the regulator applies what was found, and what it could not decide goes to the decision
// maker. A cancellation ends the scan without an error at the next checkpoint.
void LocalLibraryPayload::performScan(Activity::Context& context)
{
    context.title = libraryText<"Synchronizing File System\u2026">();
    context.message = libraryText<"The file system is being scanned for changes.">();
    if (context.checkpoint().canceled) {
        logger.diagnostic("Organize activity cancelled");
        return;
    }
    setupOrganization();
    // Setting up may have waited while the library was disposed, or another caller may still be
    // busy with it.
    if (!m_detector)
        return;
    auto status = m_detector->scanOutstandingURLs([&](const ChangeDetector::ScanProgress& progress) {
        context.amountText = getScanProgressText(progress);
        return !context.checkpoint().canceled;
    });
    if (status == ChangeDetector::Status::canceled) {
        logger.diagnostic("Scanning was cancelled: {}", "canceled");
        return;
    }
    context.message = libraryText<"Handling file system changes.">();
    // Clears the count left by the scan, which would not fit the next step.
    context.amountText.clear();
    if (context.checkpoint().canceled) {
        logger.diagnostic("Organize activity cancelled");
        return;
    }
    logger.diagnostic("Scanning and regulating file system changes...");
    try {
        bool finished = m_regulator->processDetections([&](const ChangeRegulator::Progress& progress) {
            if (progress.step == ChangeRegulator::ProgressStep::collectChanges) {
                context.message = libraryText<"Scanning for changes in the file system\u2026">();
            } else {
                context.message = libraryText<"Applying file system changes to the library\u2026">();
                context.amountDone = static_cast<std::int64_t>(progress.amountDone);
                context.totalAmount = static_cast<std::int64_t>(progress.amountTotal);
            }
            if (context.checkpoint().canceled) {
                logger.diagnostic("Organize activity cancelled during change regulation");
                return false;
            }
            return true;
        });
        std::vector<AmbiguousChange> ambiguous = m_regulator->ambiguousChanges();
        // An interrupted run may have seen only some of the changes, so its open questions are not
        // put to the decision maker.
        if (finished && !ambiguous.empty()) {
            logger.diagnostic("Handling ambiguous changes...");
            resolveAmbiguousChanges(m_regulation->resolutionStorage(), ambiguous, *m_decisionMaker);
        }
    } catch (const std::exception& e) {
        // A failure in this step is logged and ends the scan normally; the caller does not see an
        // exception.
        logger.error("Failed to enumerate file system changes: {}", e.what());
        logger.debug("Full error: {}", e.what());
    }
}

// Writes changes in the library out to the file system, the counterpart of performScan().
void LocalLibraryPayload::performOrganization(Activity::Context& context)
{
    context.title = libraryText<"Synchronizing File System\u2026">();
    context.message = libraryText<"Modifications to the library are being written to the file system.">();
    if (context.checkpoint().canceled) {
        logger.diagnostic("Organize activity cancelled");
        return;
    }
    if (!m_libraryStorage)
        return;
    std::error_code ignored;
    // Without its directory there is nothing to organize into. The payload is marked failed, the
    // state before that is kept for the report, and the method returns without throwing.
    if (!std::filesystem::is_directory(m_libraryPath, ignored)) {
        logger.error("Library directory at {} not found. Disposing library!", m_libraryPath.string());
        PayloadState previous = m_state;
        m_state = PayloadState::failed;
        reportFailureLater(previous, "Library directory not found");
        return;
    }
    setupOrganization();
    logger.diagnostic("Performing library organization...");
    // The callback refers to this call's context, so it must be removed on every way out,
    // including a throw; both exits below do that.
    m_libraryStorage->organizeProgressCallback([&](const BramoLibraryStorageFolder::OrganizeProgress& progress) {
        OrganizeProgressView view = organizeProgressView(progress);
        context.message = view.message;
        context.amountDone = view.amountDone;
        context.totalAmount = view.totalAmount;
        context.amountText = view.amountText;
        if (context.checkpoint().canceled) {
            logger.diagnostic("Organize activity cancelled during organization");
            return false;
        }
        return true;
    });
    // The local pointer keeps the storage alive through organize(), even if a disposal empties the
    // member meanwhile.
    std::shared_ptr<BramoLibraryStorageFolder> storage = m_libraryStorage;
    try {
        storage->organize(false);
        // A library disposed meanwhile has no nodes left to flag.
        if (m_libraryStorage == storage)
            updateLocalStorageFlags(*storage);
    } catch (...) {
        storage->organizeProgressCallback({});
        throw;
    }
    storage->organizeProgressCallback({});
}

// Works off the marked export collections until none is left or the activity is cancelled. Files
// that fail are gathered in "errors" and do not stop the other collections.
void LocalLibraryPayload::updateExportCollections(Activity::Context& context, std::vector<ExportCollectionError>& errors)
{
    logger.info("Updating export collections...");
    if (!m_tracker)
        return;
    auto& marked = m_tracker->changedExportCollections();
    while (!marked.empty()) {
        Node<ExportCollectionNodeData> collection(*marked.begin());
        // The mark is removed before the export, so a change made during it marks the collection
        // again and the loop comes back to it.
        marked.erase(marked.begin());
        // A collection without an owner is no longer part of the library and is passed over.
        if (!m_library->getOwner(collection))
            continue;
        if (!updateExportCollection(context, collection, errors)) {
            // The cancelled collection is not up to date: it waits for the next run too.
            if (m_tracker)
                m_tracker->changedExportCollections().insert(collection.runtimeID());
            return;
        }
    }
}

// Returns false only for a cancellation. Files that could not be exported are added to "errors"
// and still count as a finished run, so the caller does not mark the collection again for them.
bool LocalLibraryPayload::updateExportCollection(Activity::Context& context,
                                                 Node<ExportCollectionNodeData> collection,
                                                 std::vector<ExportCollectionError>& errors)
{
    std::string caption(collection.caption().view());
    logger.info("Updating export collection {}", caption);
    context.title = libraryTextFormatted<"Exporting Images in \u201c%s\u201d">(caption);
    if (context.checkpoint().canceled)
        return false;
    LocalLibraryExportContext exportContext(*m_libraryStorage, *m_sources, m_globalCache);
    bool canceled = false;
    auto failures = refreshExportCollection(
        collection, exportContext.files(), exportContext, [&](const ExportCollectionProgress& progress) {
            switch (progress.stage) {
            case ExportCollectionProgress::Stage::prepare:
                context.message = libraryTextFormatted<"Preparing to export files in \u201c%s\u201d">(caption);
                context.amountDone = static_cast<std::int64_t>(progress.filesDone);
                context.totalAmount = static_cast<std::int64_t>(progress.filesTotal);
                break;
            case ExportCollectionProgress::Stage::cleanup:
                context.message = libraryText<"Cleaning up obsolete exported files">();
                // This stage brings no count, so the numbers of the stage before are wiped.
                context.amountDone = 0;
                context.totalAmount = 0;
                break;
            case ExportCollectionProgress::Stage::export_:
                context.message = libraryTextFormatted<"Exporting files in \u201c%s\u201d">(caption);
                context.amountDone = static_cast<std::int64_t>(progress.filesDone);
                context.totalAmount = static_cast<std::int64_t>(progress.filesTotal);
                break;
            }
            if (context.checkpoint().canceled) {
                // The refresh just stops when the callback returns false, so the flag is what
                // tells a cancelled run from a finished one.
                canceled = true;
                return false;
            }
            return true;
        });
    // Failures found before a cancellation are passed on as well.
    for (const FileExportError& failure : failures)
        errors.push_back({collection, failure.file, failure.message});
    return !canceled;
}

void LocalLibraryPayload::updateFileRelations()
{
    if (!m_tracker || !m_features)
        return;
    // The marks are taken over as a set, so containers that change from here on wait for the next
    // update.
    std::set<RuntimeNodeID> taken = m_tracker->takeChangedContainers();
    // Two rounds over the same set: events first, then the remaining containers.
    for (bool events : {true, false}) {
        for (RuntimeNodeID container : taken) {
            // m_library is tested for each container because disposal clears it before m_features,
            // so the test guards that pointer too.
            if ((container.type() == nodeTypeIndex<EventNodeData>) == events && m_library)
                m_features->computeFileRelations(container, FileRelationComputationMode::full);
        }
    }
}

void LocalLibraryPayload::refreshKeywords()
{
    if (!m_features)
        return;
    // A file's keywords are read through its sidecar relation: a sidecar that
    // came with the change must be related first, or its keywords are dropped.
    updateFileRelations();
    m_features->refreshKeywords();
}

// Stores the library as a new HEAD revision. It throws when the library has been disposed, so a
// caller cannot take a skipped revision for a stored one.
void LocalLibraryPayload::createRevision()
{
    if (!m_revStorage || !m_library)
        throw std::runtime_error("Library is no longer open");
    LibraryRevision revision = m_revStorage->storeNewHeadRevision(*m_library);
    // A zero hash means there is no new HEAD to announce.
    if (!revision.info.hash.isZero())
        m_signals.headRevisionChange.emit();
}

// Acts on the comparison of catalog and HEAD. The result says whether HEAD may have brought files
// into the catalog, in which case load() fetches metadata and checksums once more.
bool LocalLibraryPayload::alignCatalogWithHead(const CatalogHeadComparison& comparison)
{
    // The cache's sizes tell whether a file HEAD brings lies at its place.
    const ImageCacheFileStates fileStates(*m_imageCache);
    switch (comparison.state) {
    case CatalogHeadState::agreed:
        return false;
    case CatalogHeadState::behindHead:
        logger.warn("The catalog of {} lags its HEAD revision; bringing it up to HEAD", m_libraryPath.string());
        bringCatalogToHead(*m_libraryStorage, *m_revStorage, comparison, &fileStates);
        // The catalog is written before the pending moves are finished, so the files are not moved
        // on the strength of a catalog that exists only in memory.
        saveAlignedCatalog();
        sync::finishPendingMoves(*m_libraryStorage);
        return true;
    case CatalogHeadState::divergedFromHead:
        logger.warn("The catalog of {} lags its HEAD revision and holds changes HEAD lacks; merging it with HEAD",
                    m_libraryPath.string());
        bringCatalogToHead(*m_libraryStorage, *m_revStorage, comparison, &fileStates);
        saveAlignedCatalog();
        sync::finishPendingMoves(*m_libraryStorage);
        // HEAD still lacks the catalog's own changes after the merge, so the merged state is
        // stored as the next revision.
        createRevision();
        return true;
    case CatalogHeadState::aheadOfHead:
        logger.info("The catalog of {} holds changes after its HEAD revision; storing them", m_libraryPath.string());
        createRevision();
        // The catalog already had everything HEAD has, so no files were added.
        return false;
    }
    return false;
}

void LocalLibraryPayload::saveAlignedCatalog()
{
    m_libraryStorage->save();
    // The outcome of save() is read from the storage afterwards. Throwing here makes load() fail
    // and dispose of the library without saving.
    if (!m_libraryStorage->lastSaveSucceeded())
        throw std::runtime_error("The library catalog could not be brought up to its HEAD revision");
}

// Drops old revisions but passes along those that instances last synchronized with, as they are
// still needed as common ground for the next synchronization.
void LocalLibraryPayload::cleanUpRevisions(Activity::Context& context)
{
    context.title = libraryText<"Cleaning Up Old Library Revisions">();
    if (context.checkpoint().canceled || !m_revStorage || !m_library)
        return;
    std::unordered_set<RevisionID> keep;
    m_library->rootNode().instances().get().forEach([&](Node<InstanceNodeData> instance) {
        RevisionID id;
        id.bytes = instance.lastSyncRev();
        // A zero ID means that no synchronization is recorded for the instance.
        if (!id.isZero())
            keep.insert(id);
    });
    LocalDateTime now = LocalDateTime::currTime();
    // The cutoff lies 90 days back: on day 100 it is day 10.
    LocalDateTime cutoff(now.stdTime - 90 * LocalDateTime::ticksPerDay, 0);
    dropOldRevisions(*m_revStorage, keep, cutoff, 200, [&](std::uint64_t done, std::uint64_t total) {
        context.amountDone = static_cast<std::int64_t>(done);
        context.totalAmount = static_cast<std::int64_t>(total);
        return !context.checkpoint().canceled;
    });
}

// Hands the library, storage and revisions to the synchronizer, and quietly does nothing when the
// library is no longer loaded.
void LocalLibraryPayload::synchronizeWithInstance(Node<InstanceNodeData> instance, BramoAPIAccessor& accessor,
                                                  Activity::Context& context)
{
    if (!m_library || !m_synchronizer)
        return;
    SyncTarget target{*m_library, m_libraryStorage.get(), m_revStorage.get()};
    m_synchronizer->synchronize(target, instance, accessor, context);
}

// Starts an import through the callback and waits for it to end. A missing callback is logged and
// a null activity means that nothing was started.
void LocalLibraryPayload::runAutoImport(const AutoImporterEvent& event)
{
    if (!m_importCallback) {
        logger.warn("No import handler is set; the automatic import from {} is skipped.", event.sourcePath.toString());
        return;
    }
    std::shared_ptr<Activity> activity = m_importCallback(event);
    if (!activity)
        return;
    // Listed while it runs, so shutdown() can cancel it and wait for it.
    m_importActivities.push_back(activity);
    activity->joinUninterruptible();
    // Searched for only now, since the list may have changed or been emptied during the join.
    auto found = std::find(m_importActivities.begin(), m_importActivities.end(), activity);
    if (found != m_importActivities.end())
        m_importActivities.erase(found);
}

// Closes the library in an orderly way: imports end first, then the storage shuts down, the parts
// are disposed with saving allowed, and the lock is released last. Calling it on a closed payload
// does nothing.
void LocalLibraryPayload::shutdown()
{
    if (m_state == PayloadState::closed)
        return;
    logger.diagnostic("Shutting down library at {} with state {}...", m_libraryPath.string(), payloadStateName(m_state));
    if (!m_importActivities.empty()) {
        logger.diagnostic("Canceling auto imports...");
        for (const auto& activity : m_importActivities)
            activity->cancel();
        // The storage must outlive the imports that write into it.
        for (const auto& activity : m_importActivities)
            activity->joinUninterruptible();
        m_importActivities.clear();
    }
    m_state = PayloadState::closing;
    // The copy keeps the storage alive while its shutdown waits, even if the member is emptied
    // meanwhile.
    if (auto storage = m_libraryStorage) {
        logger.diagnostic("Shut down library storage...");
        storage->shutdown();
    }
    logger.diagnostic("Dispose local library...");
    disposeAll(false);
    if (m_lock) {
        FSLock::State lockState = m_lock->state().get();
        // A lock that failed or was already released is not released again.
        if (lockState == FSLock::State::acquired || lockState == FSLock::State::acquiring) {
            logger.diagnostic("Release lock...");
            // The lock's state handler is disconnected first, so the release does not come back to
            // this payload as a state change.
            m_connections.clear();
            m_lock->release(true);
        }
    }
    m_state = PayloadState::closed;
    logger.diagnostic("Local library unloaded: {}", m_libraryPath.string());
}

// Takes the parts down from the users to the used: importer, detector and regulator, then the
// storage, then the image cache. With noSave the storage is told not to save. A second call finds
// the members empty and does nothing more.
void LocalLibraryPayload::disposeAll(bool noSave)
{
    // Each object leaves its member before its disposal waits, so a disposal
    // running meanwhile (a discard during shutdown) finds nothing left to end.
    if (auto importer = std::move(m_autoImporter))
        importer->dispose();
    if (m_detector)
        m_detector->dispose();
    if (m_regulator)
        m_regulator->dispose();
    if (m_libraryStorage) {
        logger.diagnostic("Dispose library storage...");
        std::shared_ptr<BramoLibraryStorageFolder> storage = std::move(m_libraryStorage);
        // The storage lets go of the features object before that object is destroyed below.
        storage->libraryFeatures(nullptr);
        // Everything that refers to the library or the storage goes before dispose(), and
        // m_library becomes null with it, so a method resumed meanwhile sees that the library is
        // gone.
        m_regulator.reset();
        m_detector.reset();
        m_regulation.reset();
        m_tracker.reset();
        m_library = nullptr;
        storage->dispose(noSave);
        storage.reset();
        // Kept until the storage has been disposed, as it was built on the storage and the cache;
        // the cache follows last.
        m_features.reset();
        m_sources.reset();
    }
    if (m_imageCache) {
        logger.diagnostic("Shut down image cache...");
        std::shared_ptr<ImageCache> cache = std::move(m_imageCache);
        cache->shutdown();
    }
}

// Closes without saving, for a payload that is destroyed without shutdown(). The lock is left to
// the destructor.
void LocalLibraryPayload::discardAll()
{
    m_state = PayloadState::closing;
    disposeAll(true);
    m_state = PayloadState::closed;
}

} // namespace quillo::registry
