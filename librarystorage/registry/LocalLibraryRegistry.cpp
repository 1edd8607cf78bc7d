/*
 * Loads library folders, keeps a list of known libraries and turns what loaded libraries ask for
 * into background tasks. loadLibrary hands the folder's key to m_loadedLibraries, which calls
 * doLoad for a real load; doLoad checks the instance, registers a record and connects the
 * payload's signals to the schedule methods. Those end in m_tasks, which calls back into
 * processTask, where the library is looked up again by key. Records and payloads are separate
 * state: a library can be known without being loaded. Unloading first suspends m_tasks, and
 * dispose must run before destruction while anything is loaded.
 */
#include "librarystorage/registry/LocalLibraryRegistry.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>

#include "base/drives/DriveList.h"
#include "core/Assert.h"
#include "core/log/Log.h"
#include "filesystem/volume/DisplayPath.h"
#include "librarystorage/registry/LibraryPathKey.h"
#include "librarystorage/registry/RegistryNodes.h"
#include "librarystorage/revisions/FolderLibraryRevStorage.h"
#include "librarystorage/storage/StorageRules.h"
#include "librarystorage/registry/ActivityTexts.h"

namespace quillo::registry {

namespace {

constexpr LogChannel logger("bramo.library.locallibraryregistry");

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::minutes;

} // namespace

// The server link must not be null, since the body connects to it at once. The three callbacks tie
// the parts together: unloading an entry shuts its payload down, the fetcher asks for the loaded
// payloads when it needs them, and the scheduler runs its tasks through processTask. The fetcher
// and scheduler callbacks use this object, so it must stay at one address.
LocalLibraryRegistry::LocalLibraryRegistry(std::shared_ptr<SyncServerLink> syncServer, const SelfDeviceSource* self,
                                           LocalLibraryUI& ui, DeviceType deviceType, PayloadLoader loadPayload,
                                           std::shared_ptr<SchedulerClock> clock)
    : m_syncServer(std::move(syncServer)),
      m_self(self),
      m_ui(ui),
      m_deviceType(deviceType),
      m_loadPayload(std::move(loadPayload)),
      m_loadedLibraries([](PayloadRef& payload) { payload->shutdown(); }),
      m_fileFetcher(std::make_unique<FileFetcher>([this] { return m_loadedLibraries.getAll(); })),
      m_tasks([this](LibraryTaskKind kind, const std::filesystem::path& library, Activity::Context& context,
                     bool manual) { processTask(kind, library, context, manual); },
              std::move(clock))
{
    m_connections += m_syncServer->deviceListChangeSignal().connect([this] { onDeviceListChanged(); });
    m_connections +=
        m_syncServer->deviceAddSignal().connect([this](const DeviceInfo& device) { addDeviceToSyncQueue(device); });
    // This makes list changes and instance states move together: registerLibrary, replaceRecord
    // and unregisterLibrary just emit the signal, and updateInstanceStates follows from it.
    m_connections += m_libraryListChangeSignal.connect([this] { updateInstanceStates(); });
    // The callback is held outside this object and captures it, so the destructor has to clear it
    // again.
    setDisplayPathDeviceCallback(
        [this](std::string_view host) { return getDeviceNameFromIDString(std::string(host)); });
}

LocalLibraryRegistry::~LocalLibraryRegistry()
{
    setDisplayPathDeviceCallback({});
    // Passing needs either a completed dispose or nothing loaded; a registry that never loaded a
    // library may be destroyed without dispose.
    QUILLO_ASSERT(m_disposed || m_loadedLibraries.keys().empty(), "Library registry destroyed without dispose");
}

PayloadRef LocalLibraryRegistry::loadLibrary(const std::filesystem::path& path, bool makeActiveNow)
{
    if (m_disposing)
        throw std::runtime_error("Attempt to load library at shutdown");
    std::string key = libraryPathKey(path);
    // A clone mark counts as left over only when nobody is using the folder. A clone running now
    // carries the same mark, and a busy or loaded entry belongs to another caller, so these three
    // tests come first and keep removeMarkedClone away from a folder in use.
    if (!m_clonesInProgress.count(key) && !m_loadedLibraries.isBusy(key) && !m_loadedLibraries.get(key) &&
        hasCloneMark(key)) {
        removeMarkedClone(key, "found when loading it");
        throw std::runtime_error("The folder " + key +
                                 " held a clone that never finished; it was removed, and the invitation can be "
                                 "accepted again");
    }
    // Stays false when the library was loaded already, because doLoad then does not run. The
    // follow-up work below is thus done once per real load, not once per call.
    bool didLoad = false;
    PayloadRef payload = m_loadedLibraries.load(
        key, [this, &didLoad](const std::string& k, PayloadRef& value, ConnectionContainer& connections) {
            doLoad(k, value, connections, didLoad);
        });
    // Passing false does not deactivate a library that is active already; it just leaves the state
    // as it is.
    if (makeActiveNow)
        makeActive(payload, true, false);
    if (didLoad) {
        logger.info("Performing post-load tasks");
        updateInstanceStates();
        scheduleCleanUpRevisions(key);
        scheduleCollectMissingFiles();
        scheduleSync();
        notifyHeadRevisionChange(key);
    }
    return payload;
}

// Runs inside m_loadedLibraries.load and fills its entry. Connections added here go into the
// entry's own container, not into m_connections, so dispose clearing m_connections does not cut
// them.
void LocalLibraryRegistry::doLoad(const std::string& key, PayloadRef& value, ConnectionContainer& connections,
                                  bool& didLoad)
{
    didLoad = true;
    logger.info("Loading local library at {}", key);
    // This device's own record, so the library's instance is made for it.
    value = m_loadPayload(key, m_self);
    QUILLO_ASSERT(value, "A library load gave no payload");
    // Must come before registration: the search for another holder of the instance ID then sees
    // the records as they were, and the new record is built from the identity that results from
    // the correction.
    ensureLibraryInstanceIsCorrect(value);
    registerLibrary(value);
    PayloadSignals& signals = value->signals();
    // The handlers are stored in the payload's own signals. A shared pointer captured there would
    // make the payload keep itself alive, so they hold a weak one and do nothing once it has
    // expired.
    std::weak_ptr<LibraryPayload> weak = value;
    // The task triggers capture the folder key instead of the payload; processTask finds the
    // library when the task runs and skips it if it has been unloaded by then.
    std::filesystem::path path = key;
    connections += signals.refreshInfo.connect([this, weak] {
        if (PayloadRef payload = weak.lock())
            updateLibrary(payload);
    });
    connections += signals.headRevisionChange.connect([this, path] { notifyHeadRevisionChange(path); });
    connections += signals.libraryFailed.connect([this, weak](PayloadState state, const std::string& reason) {
        if (PayloadRef payload = weak.lock())
            onLibraryFailed(state, reason, payload);
    });
    connections += signals.triggerKeywordsUpdate.connect([this, path] { scheduleKeywordRefresh(path); });
    connections += signals.triggerFileRelationsUpdate.connect([this, path] { scheduleFileRelationsRefresh(path); });
    connections += signals.triggerImmediateFileRelationsUpdate.connect(
        [this, path] { scheduleImmediateFileRelationsRefresh(path); });
    if (m_deviceType == DeviceType::pc)
        connections += signals.triggerExportCollectionUpdate.connect([this, path] { scheduleExport(path); });
    connections += signals.triggerScan.connect([this, path] { scheduleScan(path); });
    connections += signals.triggerOrganize.connect([this, path] { scheduleOrganize(path); });
    connections += signals.triggerQuickRevision.connect([this, path] { scheduleQuickStoreRevision(path); });
    connections += signals.triggerRevision.connect([this, path] { scheduleStoreRevision(path); });
    connections += signals.triggerFetchFiles.connect([this] { scheduleCollectMissingFiles(); });
    // Comes after the connections, so that a trigger raised during initialisation already reaches
    // the scheduler.
    value->initializeFileRelations();
}

DeviceIdentity LocalLibraryRegistry::selfIdentity() const
{
    return m_self ? m_self->selfDevice() : DeviceIdentity{};
}

namespace {
// Builds a snapshot that does not follow the library afterwards; the refreshInfo signal leads to
// updateLibrary, which builds a new one. The state is set to ok without a test, so call this for a
// library that did open. Without revision storage the revisions keep their default value.
LocalLibraryRegistry::LibraryRecord recordOf(LibraryPayload& library)
{
    LibraryIdentity identity = library.identity();
    LocalLibraryRegistry::LibraryRecord record;
    record.name = identity.name;
    record.url = libraryURLOf(library.path());
    record.id = identity.id;
    record.instanceID = identity.instanceID;
    const DriveInfo drive = getDriveForPath(library.path());
    record.volumeName = drive.volumeName;
    record.driveKind = drive.kind;
    record.state = LibraryState::ok;
    if (FolderLibraryRevStorage* revisions = library.revStorage())
        record.revisions = revisions->getRevisions();
    record.authorizedDevices = instanceHosts(library.library());
    record.head = headOf(library);
    return record;
}
} // namespace

// The record is moved from only when its URL is found. On an empty result it is still intact, and
// registerLibrary relies on that to append it.
std::optional<std::size_t> LocalLibraryRegistry::replaceRecord(LibraryRecord& record)
{
    for (std::size_t i = 0; i < m_localLibraries.size(); ++i) {
        if (m_localLibraries[i].url == record.url) {
            m_localLibraries[i] = std::move(record);
            m_libraryListChangeSignal.emit();
            return i;
        }
    }
    return std::nullopt;
}

// A known URL keeps its index and has its record replaced, so loading a library again adds no
// duplicate. A new one goes to the end: with two records known, the size becomes 3 and the index
// returned is 2.
std::size_t LocalLibraryRegistry::registerLibrary(const PayloadRef& library)
{
    LibraryRecord record = recordOf(*library);
    if (const auto known = replaceRecord(record))
        return *known;
    m_localLibraries.push_back(std::move(record));
    m_libraryListChangeSignal.emit();
    return m_localLibraries.size() - 1;
}

// An unknown library is ignored, not added, so a late refresh cannot bring back a record that was
// unregistered.
void LocalLibraryRegistry::updateLibrary(const PayloadRef& library)
{
    LibraryRecord record = recordOf(*library);
    replaceRecord(record);
}

// Touches the list alone: a loaded payload stays loaded. The argument is normalised first, and
// ensureLibraryInstanceIsCorrect passes a URL taken from a record, so libraryURLOf has to return
// such a URL unchanged. An unknown URL emits no signal.
void LocalLibraryRegistry::unregisterLibrary(const std::string& url)
{
    std::string key = libraryURLOf(url);
    auto found = std::find_if(m_localLibraries.begin(), m_localLibraries.end(),
                              [&](const LibraryRecord& record) { return record.url == key; });
    if (found == m_localLibraries.end())
        return;
    m_localLibraries.erase(found);
    m_libraryListChangeSignal.emit();
}

// Looks for a known record with the same instance ID, as happens when a library folder was moved
// or copied. If the record says /a/Photos and the library was opened at /b/Photos, correctInstance
// receives false and the folder /a/Photos, and its answer decides whether the old record is
// dropped. A library without an instance ID has nothing to compare.
void LocalLibraryRegistry::ensureLibraryInstanceIsCorrect(const PayloadRef& library)
{
    LibraryIdentity identity = library->identity();
    if (identity.instanceID.empty())
        return;
    std::string here = libraryURLOf(library->path());
    std::optional<KnownInstancePlace> known;
    std::string knownURL;
    for (const LibraryRecord& record : m_localLibraries) {
        if (record.instanceID == identity.instanceID) {
            knownURL = record.url;
            known = KnownInstancePlace{record.url == here, folderOfURL(record.url)};
            break;
        }
    }
    if (library->correctInstance(known, selfIdentity(), m_ui))
        unregisterLibrary(knownURL);
}

// Repeating the current state does nothing, so callers need not check first. A request to activate
// a running clone is dropped silently and not remembered; it has to be made again after the clone
// has finished.
void LocalLibraryRegistry::makeActive(const PayloadRef& library, bool active, bool readOnly)
{
    if (library->isActive() == active)
        return;
    if (active && isCloning(library->path()))
        return;
    if (active) {
        library->setActive(true);
        // The queue is a set, so an instance that is waiting already is not queued twice.
        // Deactivating the library does not take these entries out again.
        for (const NodeID& instance : library->otherInstances())
            m_syncInstances.insert(instance);
        scheduleSync();
        scheduleKeywordRefresh(library->path());
        logger.info("ENABLE FOR {}", library->path().string());
        return;
    }
    // Requested before the flag is cleared, because processTask organises an inactive library only
    // on a manual run. A read-only caller skips this last organisation.
    if (!readOnly)
        m_tasks.execute(LibraryTaskKind::organize, libraryPathKey(library->path()));
    library->setActive(false);
    logger.info("DISABLE FOR {}", library->path().string());
}

void LocalLibraryRegistry::makeAllActive()
{
    for (const PayloadRef& library : m_loadedLibraries.getAll())
        makeActive(library, true, false);
    notifyOutdatedPeers();
}

// The other schedule methods all pass through here, so the shutdown test lives in one place.
void LocalLibraryRegistry::scheduleTask(LibraryTaskKind kind, const std::filesystem::path& library, Duration delay,
                                        Duration timeout)
{
    if (m_tasks.isShutDown())
        return;
    m_tasks.schedule(kind, library, delay, timeout);
}

void LocalLibraryRegistry::scheduleKeywordRefresh(const std::filesystem::path& library)
{
    // The folder is passed as its key because processTask uses the string unchanged to look up the
    // loaded library. Another spelling of the same path would find nothing and the task would be
    // skipped.
    scheduleTask(LibraryTaskKind::updateKeywords, libraryPathKey(library), milliseconds(100), milliseconds(1000));
}

void LocalLibraryRegistry::scheduleFileRelationsRefresh(const std::filesystem::path& library)
{
    scheduleTask(LibraryTaskKind::updateFileRelations, libraryPathKey(library), milliseconds(100),
                     milliseconds(1000));
}

void LocalLibraryRegistry::scheduleImmediateFileRelationsRefresh(const std::filesystem::path& library)
{
    // Same task kind and key as the delayed refresh above, but with no wait at all.
    scheduleTask(LibraryTaskKind::updateFileRelations, libraryPathKey(library), Duration::zero(),
                     Duration::zero());
}

void LocalLibraryRegistry::scheduleExport(const std::filesystem::path& library)
{
    scheduleTask(LibraryTaskKind::export_, libraryPathKey(library), milliseconds(500), seconds(5));
}

void LocalLibraryRegistry::scheduleScan(const std::filesystem::path& library)
{
    scheduleTask(LibraryTaskKind::scan, libraryPathKey(library), seconds(5), seconds(30));
}

void LocalLibraryRegistry::scheduleOrganize(const std::filesystem::path& library)
{
    scheduleTask(LibraryTaskKind::organize, libraryPathKey(library), seconds(5), seconds(30));
}

void LocalLibraryRegistry::scheduleQuickStoreRevision(const std::filesystem::path& library)
{
    // Shares its task kind with scheduleStoreRevision; the two differ just in timing, 2 seconds
    // and 1 minute here against 10 seconds and 5 minutes there.
    scheduleTask(LibraryTaskKind::storeRevision, libraryPathKey(library), seconds(2), minutes(1));
}

void LocalLibraryRegistry::scheduleStoreRevision(const std::filesystem::path& library)
{
    scheduleTask(LibraryTaskKind::storeRevision, libraryPathKey(library), seconds(10), minutes(5));
}

void LocalLibraryRegistry::scheduleCleanUpRevisions(const std::filesystem::path& library)
{
    scheduleTask(LibraryTaskKind::cleanUpRevisions, libraryPathKey(library), seconds(2), seconds(60));
}

void LocalLibraryRegistry::scheduleCollectMissingFiles()
{
    // The empty path means that the task belongs to no single library. processTask accepts that
    // for this kind and for sync, and asserts on it for the others.
    scheduleTask(LibraryTaskKind::collectMissingFiles, {}, milliseconds(100), seconds(10));
}

void LocalLibraryRegistry::scheduleSync() { scheduleTask(LibraryTaskKind::sync, {}, seconds(2), seconds(60)); }

// The scheduler's entry point. A library task gets its payload afresh here, since the library may
// have been unloaded or have failed between scheduling and running; in both cases the task is
// logged and skipped without an error.
void LocalLibraryRegistry::processTask(LibraryTaskKind kind, const std::filesystem::path& library,
                                       Activity::Context& context, bool manual)
{
    std::string kindName(libraryTaskKindName(kind));
    logger.diagnostic("Perform organization task {} for {}...", kindName, library.string());
    bool libraryFree = kind == LibraryTaskKind::sync || kind == LibraryTaskKind::collectMissingFiles;
    QUILLO_ASSERT(libraryFree || !library.empty(), "A library task without library");
    PayloadRef payload;
    if (!library.empty()) {
        payload = m_loadedLibraries.get(library.string());
        if (!payload) {
            logger.diagnostic("Library {} not loaded anymore, skipping.", library.string());
        } else if (payload->state() != PayloadState::open) {
            logger.diagnostic("Library {} is in state {}, skipping task {}", library.string(),
                              payloadStateName(payload->state()), kindName);
            // Dropping the reference is what makes the test below skip the task.
            payload.reset();
        }
    }
    if (payload || libraryFree) {
        switch (kind) {
        case LibraryTaskKind::updateKeywords:
            context.title = registryText<"Refreshing keyword tree">();
            payload->refreshKeywords();
            break;
        case LibraryTaskKind::updateFileRelations:
            context.title = registryText<"Refreshing file relations">();
            payload->updateFileRelations();
            break;
        case LibraryTaskKind::scan:
            // Automatic scans and organisation are limited to active libraries, while a manual run
            // works on an inactive one too. The other library tasks do not look at the active
            // flag.
            if (payload->isActive() || manual)
                payload->performScan(context);
            break;
        case LibraryTaskKind::organize:
            if (payload->isActive() || manual)
                payload->performOrganization(context);
            break;
        case LibraryTaskKind::export_: {
            std::vector<ExportCollectionError> errors;
            // Problems are gathered in the list and shown in one report after the whole run,
            // rather than one message per collection.
            payload->updateExportCollections(context, errors);
            if (!errors.empty())
                m_ui.reportExportErrors(errors);
            break;
        }
        case LibraryTaskKind::storeRevision:
            // A running clone stores no revision of its own. The request is dropped here, not
            // postponed.
            if (isCloning(library))
                break;
            context.title = registryText<"Creating Revision">();
            context.message = registryTextFormatted<"Storing catalog snapshot for the library at \u201c%s\u201d">(library.string());
            if (context.checkpoint().canceled)
                break;
            // A failed snapshot is logged and the task still ends normally. The other kinds have
            // no such handler, so their exceptions pass on to the scheduler.
            try {
                payload->createRevision();
            } catch (const std::exception& e) {
                logger.failure(LogLevel::error, "Failed to create library revision", e);
            }
            break;
        case LibraryTaskKind::sync:
            syncPending(context);
            // Listeners hear of the finished sync before the search for files starts, so they do
            // not wait for it. The search follows in the same task and sees what the sync brought
            // in.
            m_syncFinishSignal.emit();
            collectMissingFiles(context);
            break;
        case LibraryTaskKind::collectMissingFiles:
            collectMissingFiles(context);
            break;
        case LibraryTaskKind::cleanUpRevisions:
            payload->cleanUpRevisions(context);
            break;
        }
    }
    payload.reset();
    logger.diagnostic("Organization task {} done for {}", kindName, library.string());
}

void LocalLibraryRegistry::collectMissingFiles(Activity::Context& context)
{
    context.title = registryText<"Collecting Files to Fetch">();
    context.message = registryText<"Searching for missing files that can be downloaded from other instances">();
    if (context.checkpoint().canceled)
        return;
    // Brings the storage flags up to date before the fetcher looks for missing files. A run
    // canceled at the checkpoint above leaves the flags untouched.
    updateActiveStorageFlags();
    m_fileFetcher->updateMissingFiles(context);
}

void LocalLibraryRegistry::updateActiveStorageFlags()
{
    for (const PayloadRef& payload : m_loadedLibraries.getAll()) {
        BramoLibraryStorageFolder* storage = payload->storage();
        // The storage folder and the organise mode decide here; isActive is not asked.
        if (storage && organizeModeOf(*payload) == FolderStorageOrganizeMode::normal)
            updateLocalStorageFlags(*storage);
    }
}

// Tasks are suspended first so that none works on the payload while it shuts down.
// discardFailedLibrary calls this with the mutex held and the tasks suspended, which needs a
// recursive mutex and suspensions that nest: two deep in here, one after the resume below, none
// after the caller's own resume.
void LocalLibraryRegistry::forceUnloadLibrary(const PayloadRef& library)
{
    std::lock_guard lock(m_libraryUnloadMutex);
    m_tasks.suspend();
    m_loadedLibraries.unload(libraryPathKey(library->path()));
    updateInstanceStates();
    m_tasks.resume();
}

void LocalLibraryRegistry::onLibraryFailed(PayloadState state, const std::string& reason, const PayloadRef& library)
{
    // Dispose unloads every library; a discard begun now would use the scheduler after it shut down.
    if (m_disposing) {
        logger.error("Library failed during shutdown ({}): {}", payloadStateName(state), reason);
        return;
    }
    // A library task cannot suspend the scheduler that waits for it: discard from a task of its own.
    if (m_tasks.runsCurrentTask()) {
        // The task captures the payload by shared pointer, so it stays valid until the discard has
        // run, even if the failing caller lets go of it.
        m_discardTasks.push_back(
            runTask([this, state, reason, library] { discardFailedLibrary(state, reason, library); }));
        return;
    }
    discardFailedLibrary(state, reason, library);
}

void LocalLibraryRegistry::discardFailedLibrary(PayloadState state, const std::string& reason,
                                                const PayloadRef& library)
{
    std::lock_guard lock(m_libraryUnloadMutex);
    logger.error("Discarding failed library ({}): {}", payloadStateName(state), reason);
    logger.diagnostic("Canceling all activities related to the library...");
    // Limited to activities of this library; those of other libraries are merely suspended further
    // down and carry on afterwards.
    for (const auto& activity : activeActivities()) {
        if (activity->libraryPath() == library->path())
            activity->cancel();
    }
    // The library tasks first: suspending them ends the running task, which
    // could not end once parked by the suspension of all activities.
    logger.diagnostic("Suspending library tasks...");
    m_tasks.suspend();
    logger.diagnostic("Suspending activities...");
    suspendAllActivities();
    logger.diagnostic("Force-unloading library...");
    // Has to precede the unload, which runs shutdown on the payload: by then its contents are
    // already discarded.
    library->discardAll();
    forceUnloadLibrary(library);
    logger.diagnostic("Failed library unloaded.");
    m_tasks.resume();
    logger.diagnostic("Resuming activities...");
    resumeAllActivities();
}

void LocalLibraryRegistry::dispose()
{
    // Set before anything that can wait, so that from here on loadLibrary throws and no library is
    // added behind the shutdown.
    m_disposing = true;
    // A discard already under way ends first: it suspends and resumes the scheduler.
    std::lock_guard unloading(m_libraryUnloadMutex);
    logger.info("Suspending network API access...");
    // Peers are cut off first, while the libraries they might ask for are still loaded.
    m_apiGuard.suspend();
    logger.info("Shutting down sync server...");
    m_syncServer->shutdown();
    for (Task& task : m_noticeTasks) {
        task.interrupt();
        task.joinUninterruptible();
    }
    m_noticeTasks.clear();
    logger.info("Suspending organization activities...");
    m_tasks.suspend();
    // Stops reactions to device and library list changes during the rest of the shutdown. The
    // payloads' own triggers stay connected and can still reach scheduleTask.
    m_connections.clear();
    for (Task& task : m_discardTasks)
        task.joinUninterruptible();
    m_discardTasks.clear();
    // The fetcher reads the loaded payloads through its callback, so it ends before they are
    // unloaded.
    m_fileFetcher->shutdown();
    logger.info("Unloading all libraries...");
    for (const std::string& key : m_loadedLibraries.keys())
        m_loadedLibraries.unload(key);
    logger.info("Waiting for running library stats tasks...");
    for (Task& task : m_libraryStatsTasks) {
        task.interrupt();
        task.joinUninterruptible();
    }
    m_libraryStatsTasks.clear();
    m_loadedLibraries.dispose();
    logger.info("Shutting down organization activities...");
    // Left until the libraries are gone, because their triggers can still arrive while they
    // unload. From here on scheduleTask ignores them.
    m_tasks.shutdown();
    logger.info("Local libraries dispose complete.");
    // Set last, so the destructor's assertion accepts only a dispose that ran to its end, or a
    // registry with nothing loaded.
    m_disposed = true;
}

} // namespace quillo::registry
