/*
 * Runs the library side of the server from construction to shutdown. The constructor wires the
 * cache, the pairing prompt, the optional sync server and the registry together, then leaves the
 * loading to the activity that runs start. From then on the registry's list signal and a timer
 * lead to updateAllLibraries, which builds LibraryInfo objects through updateLibrary; the slower
 * numbers follow from updateStats in tasks. The list, the signal slots and the tasks share these
 * objects, so late numbers reach a list already in place. m_shutDown keeps rebuilds and tasks from
 * starting once shutdown has begun.
 */
#include "app-web/server/ServerApp.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "base/storage/NativeFiles.h"
#include "cache/globalcache/GlobalCache.h"
#include "cache/imagecache/ImageCache.h"
#include "core/log/Log.h"
#include "core/runtime/DelayedAction.h"
#include "core/runtime/Timer.h"
#include "core/text/PathText.h"
#include "filesystem/FileType.h"
#include "librarybase/pairing/PairingStore.h"
#include "librarybase/rules/QuilloFileURL.h"
#include "librarybase/store/Library.h"
#include "librarystorage/changes/AmbiguousChangeResolver.h"
#include "librarystorage/registry/LibraryPathKey.h"
#include "librarystorage/registry/LibraryStatistics.h"
#include "librarystorage/registry/LocalLibraryPayload.h"
#include "librarystorage/registry/LocalLibraryRegistry.h"
#include "librarystorage/registry/NotALibraryFolder.h"
#include "librarystorage/registry/OfflineSyncServer.h"
#include "librarystorage/registry/RegistryNodes.h"
#include "librarystorage/jit/QuilloJITStorageHandler.h"
#include "librarystorage/sync/BramoSyncServer.h"
#include "librarystorage/sync/CloneAfterInvitation.h"
#include "librarystorage/sync/SyncHooks.h"

namespace quillo {

namespace {

constexpr LogChannel logger("bramo.web.app");

using registry::LocalLibraryPayload;
using registry::PayloadRef;
using registry::PayloadState;

// Library folders directly inside the folder: no hidden or dot-named ones, no plain files.
std::vector<std::filesystem::path> listLibraryFolders(const std::filesystem::path& folder)
{
    // An error while iterating is logged and ends the search, so the result holds what was found
    // up to then; a folder that cannot be opened gives an empty list.
    std::vector<std::filesystem::path> found;
    try {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::string name = entry.path().filename().string();
            std::error_code ignored;
            if (name.empty() || name.front() == '.' || !entry.is_directory(ignored))
                continue;
            found.push_back(entry.path());
        }
    } catch (const std::exception& e) {
        logger.failure(LogLevel::error, "Failed to iterate library directories", e);
    }
    return found;
}

struct FileCounts {
    // Of the files neither hidden nor in the trash: the photos and videos
    // (the number the page shows) and the rest (sidecars and the like).
    std::size_t media = 0;
    std::size_t other = 0;
    std::size_t inTrash = 0; // in the library's trash can
};

// The loop leaves out files flagged as hidden or in the trash, and the trash number comes from the
// trash can itself. Without an instance or a trash can it stays 0.
FileCounts countFiles(Library& library)
{
    FileCounts counts;
    for (Node<FileNodeData> file : registry::filesOf(library))
        if (!file.flags().hidden() && !file.flags().inTrash())
            ++(isMediaFile(lastSegment(file.path().view())) ? counts.media : counts.other);
    if (const auto instance = library.rootNode().instance())
        if (const auto trash = instance.trashCan())
            counts.inTrash = static_cast<std::size_t>(trash.files().get().count());
    return counts;
}

std::string counted(std::size_t count, std::string_view one, std::string_view many)
{
    // Only 1 takes the singular: "1 other file", but "0 other files".
    return fmt::format("{} {}", count, count == 1 ? one : many);
}

} // namespace

BramoServerApp::BramoServerApp(const Options& options) : m_options(options)
{
    m_globalCache = std::make_unique<GlobalCache>(m_options.paths.globalCachePath);
    // Must be set before makePairingUI, which hands the function to the prompt. The registry does
    // not exist yet at this point; the lambda captures this and reads m_registry when an
    // invitation is accepted.
    if (!m_options.cloneLibrary)
        m_options.cloneLibrary = [this](const PairedDevice& peer, const NodeID& sourceInstance,
                                        const NodeID& targetInstance, const std::filesystem::path& folder,
                                        const registry::SyncProgressCallback& progress) {
            sync::cloneFromInviter(*m_registry, peer.id, folder, sourceInstance, targetInstance, progress);
        };
    m_ui = makePairingUI();
    m_decisionMaker = std::make_unique<DefaultDecisionMaker>();
    // With an identity the device serves its peers; without one it stays offline.
    std::shared_ptr<registry::SyncServerLink> syncServer;
    // Points into the pairing store of m_syncServer and stays null when there is no identity
    // folder.
    const SelfDeviceSource* self = nullptr;
    if (!m_options.identityFolder.empty()) {
        sync::BramoSyncServer::Options serverOptions;
        serverOptions.deviceType = DeviceType::server;
        serverOptions.features = DeviceFeatures{DeviceFeature::sync};
        serverOptions.keyFolder = m_options.identityFolder;
        try {
            m_syncServer = std::make_shared<sync::BramoSyncServer>(*m_ui, serverOptions);
        } catch (const std::exception& e) {
            // The folder is added to the message, since the inner error alone may not tell which
            // path was meant.
            throw std::runtime_error("Cannot set up this device's identity in " + m_options.identityFolder.string() +
                                     ": " + e.what());
        }
        self = &m_syncServer->pairingStore();
        syncServer = m_syncServer;
    } else {
        syncServer = std::make_shared<registry::OfflineSyncServer>(nullptr);
    }
    // The registry calls this loader with a library folder, and each call fills a new context from
    // the members. The cache, the decision maker and the prompt go in as raw pointers, so they are
    // made before the registry and must outlive the libraries it loads.
    m_registry = std::make_unique<registry::LocalLibraryRegistry>(
        syncServer, self, *m_ui, DeviceType::server,
        [this, link = syncServer.get()](const std::filesystem::path& folder, const SelfDeviceSource* source) -> PayloadRef {
            registry::LocalLibraryContext context;
            context.self = source;
            context.syncServer = link;
            context.globalCache = m_globalCache.get();
            context.decisionMaker = m_decisionMaker.get();
            context.ui = m_ui.get();
            context.syncHooks = sync::instanceSyncHooks();
            return LocalLibraryPayload::load(folder, context);
        });
    m_pairingUI->setLibrariesPath(m_options.paths.librariesPath);
    // From here a failure undoes what started before it is reported.
    try {
        // The registry and the server need each other; the server gets the registry once both exist.
        if (m_syncServer) {
            // Comes after the registry is made, because starting the server needs a reference to
            // it. The storage handler follows and exists only together with the sync server.
            m_syncServer->start(*m_registry);
            try {
                m_jitStorageHandler = jit::registerJITStorageHandler(*m_registry, m_options.paths.jitCachePath);
            } catch (const std::exception& e) {
                throw std::runtime_error(std::string("Cannot register the quillo-file storage handler, without "
                                                     "which no file held on another device can be fetched: ") +
                                         e.what());
            }
        }
        // Durable before a library is made in it.
        try {
            createFoldersDurably(m_options.paths.librariesPath);
        } catch (const std::system_error& error) {
            throw std::runtime_error("Cannot make the libraries folder " + m_options.paths.librariesPath.string() +
                                     ": " + error.code().message() +
                                     ". Choose another with the setting 'librariesPath' of section 'global'.");
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so shutdown is
        // called here. It copes with the members that are not set yet.
        shutdown();
        throw;
    }
    // Last step of the constructor: start uses the registry and the options, and the libraries
    // folder must exist before it is searched.
    m_startActivity = runActivity([this](Activity::Context& context) { start(context); });
}

// Does nothing more when shutdown was already called, as it returns at once the second time.
BramoServerApp::~BramoServerApp() { shutdown(); }

std::unique_ptr<registry::LocalLibraryUI> BramoServerApp::makePairingUI()
{
    // The raw pointer is kept because the returned type is the base class, which hides the calls
    // needed for the page. It is valid as long as m_ui, which takes over the object.
    auto ui = std::make_unique<web::WebPairingUI>(m_options.cloneLibrary);
    m_pairingUI = ui.get();
    return ui;
}

void BramoServerApp::acceptRequest() { m_pairingUI->acceptRequest(); }

void BramoServerApp::declineRequest() { m_pairingUI->declineRequest(); }

std::vector<registry::SyncDeviceInfo> BramoServerApp::devices() const { return m_registry->syncServer().devices(); }

Signal<>& BramoServerApp::devicesChangeSignal() { return m_registry->syncServer().deviceListChangeSignal(); }

void BramoServerApp::start(Activity::Context& context)
{
    context.title = "Loading libraries";
    context.message = "Searching for libraries\u2026";
    context.checkpoint();
    // The action is connected before the loading begins, so that list changes during the loading
    // are noticed too. Nudging a delayed action gathers a burst of changes instead of rebuilding
    // for each.
    m_librariesUpdateAction = delayedAction(m_options.listUpdateDelay, [this] { updateAllLibraries(); });
    // The slot holds the action weakly, so the connection does not keep it alive, and a signal
    // after its end does nothing.
    std::weak_ptr<DelayedAction> action = m_librariesUpdateAction;
    m_connections += m_registry->libraryListChangeSignal().connect([action] {
        if (auto held = action.lock())
            held->nudge();
    });
    const std::filesystem::path& librariesPath = m_options.paths.librariesPath;
    logger.info("Libraries folder: {}", librariesPath.string());
    std::vector<std::filesystem::path> folders = listLibraryFolders(librariesPath);
    context.totalAmount = static_cast<std::int64_t>(folders.size());
    std::int64_t count = 0;
    std::size_t loaded = 0;
    // A folder that fails is logged and passed over, so one broken library does not keep the
    // others from loading. amountDone counts failed folders as well and reaches totalAmount at the
    // end; loaded counts the successes.
    for (const auto& folder : folders) {
        context.message = folder.string();
        context.checkpoint();
        try {
            PayloadRef library = m_registry->loadLibrary(folder, false);
            const FileCounts files = countFiles(library->library());
            logger.info("Loaded library '{}' from {}: {} (the number the page shows), {} (sidecars and the like) "
                        "and {} in the trash",
                        library->identity().name, folder.string(),
                        counted(files.media, "photo or video", "photos and videos"),
                        counted(files.other, "other file", "other files"), counted(files.inTrash, "file", "files"));
            ++loaded;
        } catch (const InterruptedException&) {
            // Passed on, so that an interruption ends the whole start and is not logged as a
            // library that failed to load.
            throw;
        } catch (const registry::NotALibraryFolder& e) {
            logger.warn("{}; it is left alone", e.what());
        } catch (const std::exception& e) {
            logger.failure(LogLevel::error, "Failed to load library '" + folder.string() + "'", e);
        }
        context.amountDone = ++count;
        context.checkpoint();
    }
    if (loaded == 0)
        logger.info("The libraries folder {} holds no library. To serve one, invite this server from a paired "
                    "device and accept the invitation on the web page; a folder of loose photos is not a library.",
                    librariesPath.string());
    m_registry->makeAllActive();
    // The timer is made only after the first pass over the folder, so a shutdown during the
    // loading finds it null.
    m_statsTimer = std::make_unique<Timer>([this] { updateAllLibraries(); });
    m_statsTimer->rearm(m_options.statsInterval, true);
}

void BramoServerApp::updateAllLibraries()
{
    if (m_shutDown)
        return;
    // The old slots write into the LibraryInfo objects of the list about to be replaced. The loop
    // below connects new slots to new objects.
    m_individualLibrariesConnections.clear();
    // Loading waits and may change the registry's records: the list is built
    // from a copy and put in place at the end.
    std::vector<std::shared_ptr<LibraryInfo>> libraries;
    std::vector<PayloadRef> loaded = m_registry->loadedPayloads();
    const std::vector<registry::LocalLibraryRegistry::LibraryRecord> records = m_registry->libraries();
    for (const auto& record : records) {
        std::string key;
        try {
            // Record and payload are compared by path key, made by the same function on both
            // sides. A record whose URL yields no key is logged and left out of the new list.
            key = registry::libraryPathKey(registry::LocalLibraryRegistry::pathFromURL(record.url));
        } catch (const std::exception& e) {
            logger.failure(LogLevel::error, "Library at " + record.url + " is not accessible", e);
            continue;
        }
        auto found = std::find_if(loaded.begin(), loaded.end(), [&](const PayloadRef& payload) {
            return registry::libraryPathKey(payload->path()) == key;
        });
        PayloadRef library;
        if (found != loaded.end()) {
            library = *found;
        } else {
            // Registered but not loaded yet, such as a fresh clone.
            try {
                library = m_registry->loadLibrary(record.instanceID, false);
            } catch (const InterruptedException&) {
                throw;
            } catch (const std::exception& e) {
                logger.failure(LogLevel::error, "Failed to load library '" + record.url + "'", e);
                continue;
            }
            // The load may have waited while shutdown ran, so the flag is read again. Returning
            // here leaves the previous list in place.
            if (m_shutDown)
                return;
        }
        auto info = std::make_shared<LibraryInfo>();
        updateLibrary(library, info);
        // The slot sits in the payload's own signal; a strong reference there would keep the
        // payload alive as long as the connection lasts. The info is held strongly, because it is
        // the object the list shows.
        std::weak_ptr<registry::LibraryPayload> weak = library;
        m_individualLibrariesConnections += library->signals().refreshInfo.connect([this, weak, info] {
            if (auto held = weak.lock())
                updateLibrary(held, info);
        });
        libraries.push_back(info);
    }
    // Replaced in one step, so libraries() does not return a half-built list. The signals that
    // updateLibrary emits inside the loop still find the previous one.
    m_libraries = std::move(libraries);
    m_librariesChangeSignal.emit();
}

void BramoServerApp::updateLibrary(const PayloadRef& library, const std::shared_ptr<LibraryInfo>& info)
{
    if (m_shutDown)
        return;
    // These fields are cheap and are written at once; the number of images and the size keep their
    // old values, 0 for a new object, until the task below has computed them.
    registry::LibraryIdentity identity = library->identity();
    info->instanceID = identity.instanceID;
    info->name = identity.name;
    info->url = urlNode(library->path()).toString();
    info->state = library->state();
    // Finished tasks are dropped so that the vector does not grow with each rebuild. Running ones
    // must stay, because shutdown interrupts and joins what it finds here.
    std::erase_if(m_statsTasks, [](const Task& task) { return !task.running(); });
    // The task holds its own references to the payload and the info, so both last until it ends
    // even if a newer list has replaced them. The captured this stays valid because shutdown joins
    // the task.
    m_statsTasks.push_back(runTask([this, library, info] {
        try {
            // An interruption is the normal end of this task during shutdown, so it is swallowed.
            updateStats(library, info);
        } catch (const InterruptedException&) {
        }
    }));
    m_librariesChangeSignal.emit();
}

void BramoServerApp::updateStats(const PayloadRef& library, const std::shared_ptr<LibraryInfo>& info)
{
    // Waits for the task recorded last before recording this one. The comparison keeps a task from
    // waiting for itself.
    if (m_updateStatsTask && m_updateStatsTask != currentTask())
        m_updateStatsTask.joinUninterruptible();
    m_updateStatsTask = currentTask();
    // Starts from the numbers shown so far, for example 120 images, and not from zero.
    registry::LibraryStats stats{info->numberOfImages, info->size};
    registry::updateLibraryStats(stats, [&] {
        auto* local = dynamic_cast<LocalLibraryPayload*>(library.get());
        // The lambda holds the payload by value, and the raw pointer local relies on that
        // reference.
        auto open = [library] { return library->state() == PayloadState::open; };
        if (!local || !open() || !local->imageCache())
            throw std::runtime_error("Library is no longer open");
        registry::LibraryStatsSources sources;
        sources.libraryOpen = open;
        sources.fileSize = [local, open](Node<FileNodeData> file) -> std::int64_t {
            // Asked again for each file, since the library may close while the statistics are
            // computed. The exception then ends the computation before a missing cache is used.
            ImageCache* cache = local->imageCache();
            if (!open() || !cache)
                throw std::runtime_error("Library is no longer open");
            NodeID id = local->library().getNodeID(file.runtimeID());
            return static_cast<std::int64_t>(cache->loadMetadata(id.id, [file] { return getReadURLNode(file); }).fileSize);
        };
        return registry::computeLibraryStats(local->library(), sources);
    });
    // Written into the shared object, so the signal is enough to show the new numbers and no
    // rebuild is needed.
    info->numberOfImages = stats.numberOfImages;
    info->size = stats.size;
    m_librariesChangeSignal.emit();
}

void BramoServerApp::shutdown()
{
    if (m_shutDown)
        return;
    // Set before the first wait. Other code may run during the joins below, and updateLibrary
    // would otherwise add to m_statsTasks while the loop walks over it.
    m_shutDown = true;
    // The timer and the action are null when shutdown comes before start has made them, as after a
    // failure in the constructor.
    if (m_statsTimer)
        m_statsTimer->stop();
    if (m_librariesUpdateAction)
        m_librariesUpdateAction->shutdown();
    m_connections.clear();
    m_individualLibrariesConnections.clear();
    // All tasks are interrupted before the first join, so they wind down side by side and not one
    // after the other.
    for (Task& task : m_statsTasks)
        task.interrupt();
    for (Task& task : m_statsTasks)
        task.joinUninterruptible();
    m_statsTasks.clear();
    stopAllActivities();
    m_startActivity.reset();
    // Its transfers call the registry and the sync server: they end first.
    if (m_jitStorageHandler)
        m_jitStorageHandler->shutdown();
    // Peer calls end and no new ones start before the libraries unload.
    if (m_syncServer)
        m_syncServer->shutdown();
    // Needs no null check: the registry and the cache are made before the constructor's first call
    // of shutdown can happen. The cache goes last because the loaded libraries were given a
    // pointer to it.
    m_registry->dispose();
    m_globalCache->dispose();
}

} // namespace quillo
