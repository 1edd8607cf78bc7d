/*
 * Carries out the library commands of the control endpoint: registerRoutes() binds each path to a
 * method that takes JSON and returns JSON. Most methods find the library by its instance ID,
 * change it, call storeRevision() and answer with the new head, so a test can wait for that
 * revision on another device. Invitations and clones take longer and run as tasks, whose progress
 * is kept in members that GET /invite and GET /clones report. Those tasks use this object, so
 * shutdown() must end them before it goes away.
 */
#include "LibraryControl.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>

#include "app-web/web/CloneFolder.h"
#include "base/net/HttpRouter.h"
#include "base/net/JsonBody.h"
#include "base/storage/Storage.h"
#include "base/storage/StorageHandler.h"
#include "base/text/Hex.h"
#include "base/url/URLEncoding.h"
#include "cache/globalcache/GlobalCache.h"
#include "cache/imagecache/ImageCache.h"
#include "core/activity/Activity.h"
#include "core/bytes/AllZero.h"
#include "core/log/Log.h"
#include "cache/metadataio/MetadataIO.h"
#include "library/keywords/KeywordText.h"
#include "library/keywords/KeywordTree.h"
#include "library/sidecar/SidecarMetadata.h"
#include "filesystem/FileType.h"
#include "filesystem/checksum/Checksum.h"
#include "librarybase/pairing/KeyHashText.h"
#include "librarybase/rules/QuilloFileURL.h"
#include "librarybase/pairing/PairingMessages.h"
#include "librarybase/peer/RestQuery.h"
#include "librarybase/store/Library.h"
#include "librarybase/node/NodeSnapshot.h"
#include "librarystorage/import/ImportFiles.h"
#include "librarystorage/registry/LibraryPathKey.h"
#include "librarystorage/registry/LocalLibraryRegistry.h"
#include "librarystorage/registry/RegistryNodes.h"
#include "librarystorage/revisions/FolderLibraryRevStorage.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/storage/LibraryFeaturesImpl.h"
#include "librarystorage/sync/BramoSyncServer.h"
#include "librarystorage/sync/CloneAfterInvitation.h"

namespace quillo {

namespace {

constexpr LogChannel logger("quillo.peer.libraries");

using registry::PayloadRef;

// The text that GET /invite shows as "stage".
std::string_view stageName(sync::InvitationStage stage)
{
    switch (stage) {
    case sync::InvitationStage::waiting:
        return "waiting";
    case sync::InvitationStage::accepted:
        return "accepted";
    case sync::InvitationStage::dismissed:
        return "dismissed";
    case sync::InvitationStage::canceled:
        return "canceled";
    }
    // Reached only by a value outside the enumerators above. Without a default case, a compiler
    // can warn when a new stage is not handled.
    return "unknown";
}

// These names appear in the "stages" list of each clone in GET /clones.
std::string_view syncStageName(registry::SyncStage stage)
{
    switch (stage) {
    case registry::SyncStage::revisions:
        return "revisions";
    case registry::SyncStage::libraryStructure:
        return "libraryStructure";
    case registry::SyncStage::metadata:
        return "metadata";
    case registry::SyncStage::thumbnails:
        return "thumbnails";
    case registry::SyncStage::previews:
        return "previews";
    case registry::SyncStage::files:
        return "files";
    }
    return "unknown";
}

// Reads a clock that never runs backwards, so the difference of two values is a true duration:
// 120.5 and 123.0 are 2.5 seconds apart. A single value is not a time of day.
double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// 28 bytes become 56 hexadecimal digits. Lookups compare this text as it is, so a request must
// write the digits in the same letter case as the listings do.
std::string checksumText(const FixedBytes<28>& checksum) { return toHex(checksum); }

// Reads a node ID from the body and makes a malformed one the client's error, a 400 that names the
// member. An error that already carries an HTTP status is passed on unchanged, as the general
// handler would replace its status and wording.
NodeID nodeIDMember(const nlohmann::json& body, const char* name)
{
    try {
        return NodeID::fromString(bodyMember(body, name).get<std::string>());
    } catch (const HttpStatusError&) {
        throw;
    } catch (const std::exception& error) {
        throw HttpStatusError(400, std::string("Bad ") + name + ": " + error.what());
    }
}

// The library's file with that checksum (hexadecimal); throws 404 when none.
// A checksum not computed yet (all zero) names no file.
Node<FileNodeData> fileWithChecksum(Library& library, const std::string& checksum)
{
    // A scan over all files that stops at the first match, so of several files with the same
    // content the first one listed is taken.
    for (Node<FileNodeData> file : registry::filesOf(library))
        if (!isAllZero(file.checksum()) && checksumText(file.checksum()) == checksum)
            return file;
    throw HttpStatusError(404, "No file with checksum " + checksum);
}

// The file's place below the library folder; empty when it has none.
std::string placeOf(const PayloadRef& library, Node<FileNodeData> file)
{
    // For a library in /libs/Trip, the file /libs/Trip/2020/a.jpg gives "2020/a.jpg". The
    // comparison works on the text of the paths and does not touch the disk. A file without a URL,
    // or with one that has no native path, gives the empty text.
    try {
        const URLNode url = file.tryGetURL();
        return url ? url.toNativePath().lexically_relative(library->path()).generic_string() : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

// Like placeOf(), except that a file whose location cannot be worked out is shown by its catalog
// path rather than by nothing.
std::string relativePath(const PayloadRef& library, Node<FileNodeData> file)
{
    try {
        return file.url().toNativePath().lexically_relative(library->path()).generic_string();
    } catch (const std::exception&) {
        return std::string(file.path().view());
    }
}

// The body's "name" of an event; 400 when empty or holding NUL.
std::string eventNameMember(const nlohmann::json& body)
{
    std::string name = bodyMember(body, "name").get<std::string>();
    // A JSON string may carry a NUL as an escape, and std::string keeps it, so it has to be looked
    // for explicitly.
    if (name.empty() || name.find('\0') != std::string::npos)
        throw HttpStatusError(400, "Bad event name");
    return name;
}

// For operations that cannot work without a folder on disk; the storage pointer may be null, and
// this turns that into an error.
BramoLibraryStorageFolder& folderStorageOf(const PayloadRef& library)
{
    BramoLibraryStorageFolder* storage = library->storage();
    if (!storage)
        throw std::runtime_error("The library has no folder storage");
    return *storage;
}

// A folder's path below the library folder.
std::string relativeURLPath(const PayloadRef& library, URLNode url)
{
    return url.toNativePath().lexically_relative(library->path()).generic_string();
}

// Adds a user's keyword to a file as a desktop device keeps it: in the
// file's XMP sidecar, made beside the file when missing. The sidecar
// travels to other devices as a file, and every device's keyword refresh
// reads the keyword from it.
void addKeywordToSidecar(const PayloadRef& library, Node<FileNodeData> file, const std::string& keyword)
{
    ImageCache* cache = library->imageCache();
    if (!cache)
        throw std::runtime_error("The library has no image cache");
    LibraryFeaturesImpl features(folderStorageOf(library), *cache);
    // The file's own keyword paths, before any suggested ones.
    const std::string text = SidecarMetadata(*cache).loadKeywordsWithSidecar(file);
    // Suggested keywords are left out here, as otherwise the edit below would write them back as
    // if the user had assigned them.
    const std::string_view assigned = assignedKeywordText(text);
    std::vector<std::string> paths;
    if (!assigned.empty())
        forEachKeywordPath(assigned, [&](std::string_view path) { paths.emplace_back(path); });
    // The whole path is compared, so adding a keyword the file already has does not list it twice.
    if (std::find(paths.begin(), paths.end(), keyword) == paths.end())
        paths.push_back(keyword);
    std::vector<std::string> names;
    // The list of names starts empty; this call brings it into line with the paths before both are
    // written.
    makeKeywordsConsistent(names, paths);
    // The edit carries the complete lists, not only the new keyword, which is why the existing
    // paths were read first. Both fields go into one merge, so the plain and the hierarchical
    // keywords change together.
    XMPFields edit;
    edit["dc:subject"] = XMPValue::texts(std::move(names));
    edit["lr:hierarchicalSubject"] = XMPValue::texts(std::move(paths));
    features.mergeIntoXMPSidecar(file, edit);
}

// The storage is saved before the revision is made. Commands call this after their last change and
// before they read the head, so the head they report includes that change.
void storeRevision(const PayloadRef& library)
{
    if (BramoLibraryStorageFolder* storage = library->storage())
        storage->save();
    library->createRevision();
}

// Runs the work as an activity and waits for it to end.
void runAndWait(std::function<void(Activity::Context&)> work)
{
    // The lambda below holds this text and the work by reference. Errors are carried out of the
    // activity as text and thrown again in the caller, so the type of the original exception is
    // lost and only its message remains.
    std::string failure;
    std::shared_ptr<Activity> activity = runActivity([&](Activity::Context& context) {
        try {
            work(context);
        } catch (const InterruptedException&) {
            // An interruption is passed on to the activity instead of being recorded as a failure
            // of the work.
            throw;
        } catch (const std::exception& error) {
            failure = error.what();
        }
    });
    // The wait cannot be interrupted, because leaving early would destroy locals the activity is
    // still using.
    activity->joinUninterruptible();
    if (!failure.empty())
        throw std::runtime_error(failure);
}

} // namespace

// The registry, the server and the cache are borrowed and must outlive this object.
LibraryControl::LibraryControl(registry::LocalLibraryRegistry& registry, sync::BramoSyncServer& server,
                               GlobalCache& globalCache, std::filesystem::path librariesPath)
    : m_registry(registry), m_server(server), m_globalCache(globalCache), m_librariesPath(std::move(librariesPath))
{
}

// The tasks hold this object's address, so they must have ended before its members are destroyed.
LibraryControl::~LibraryControl() { shutdown(); }

// Ends the invitation first and then the clones. A second call finds no running invitation and an
// empty task list, so the explicit call at shutdown and the one from the destructor do not get in
// each other's way.
void LibraryControl::shutdown()
{
    if (m_inviteTask.running()) {
        // The server is told to cancel before the task is interrupted, and the join then waits
        // until the task has stopped writing to the invitation members.
        m_server.cancelInvitation();
        m_inviteTask.interrupt();
        m_inviteTask.joinUninterruptible();
    }
    // All clones are interrupted before the first is joined, so they wind down at the same time
    // and not one after another.
    for (Task& task : m_cloneTasks)
        task.interrupt();
    for (Task& task : m_cloneTasks)
        task.joinUninterruptible();
    m_cloneTasks.clear();
}

void LibraryControl::loadAll()
{
    // Made when missing, since iterating over a folder that does not exist would throw.
    std::filesystem::create_directories(m_librariesPath);
    for (const auto& entry : std::filesystem::directory_iterator(m_librariesPath)) {
        const std::string name = entry.path().filename().string();
        std::error_code ignored;
        // Only folders directly below the libraries folder are tried. Names with a leading dot,
        // such as the default global cache, are skipped, and an entry whose type cannot be read
        // counts as no folder instead of ending the loop.
        if (name.empty() || name.front() == '.' || !entry.is_directory(ignored))
            continue;
        try {
            PayloadRef library = m_registry.loadLibrary(entry.path(), false);
            logger.info("Loaded library '{}' from {}", library->identity().name, entry.path().string());
        } catch (const InterruptedException&) {
            // Passed on, so that an interruption ends the loading and is not logged as one broken
            // library.
            throw;
        } catch (const std::exception& error) {
            // One library that fails to load is logged, and the loop goes on with the next.
            logger.failure(LogLevel::error, "Failed to load library '" + entry.path().string() + "'", error);
        }
    }
    // Done once after the loop, when every library that could be loaded is in the registry.
    m_registry.makeAllActive();
}

// Compares the instance ID, which belongs to this device's copy, and not the library ID, which the
// listings report separately.
PayloadRef LibraryControl::libraryOf(const NodeID& instance) const
{
    for (const PayloadRef& library : m_registry.loadedPayloads())
        if (library->identity().instanceID == instance)
            return library;
    throw HttpStatusError(404, "No library with instance " + instance.toString());
}

// Makes a library in a new folder, imports the photos into it and records the first revision. The
// body gives "name", "photos" and optionally "thumbnails". Photos that fail to import do not fail
// the request; they are listed under "failed".
nlohmann::json LibraryControl::createLibrary(const nlohmann::json& body)
{
    const std::string name = bodyMember(body, "name").get<std::string>();
    const std::filesystem::path photos = bodyMember(body, "photos").get<std::string>();
    // A relative path would depend on the process's working folder, so it is refused before
    // anything is created.
    if (!photos.is_absolute() || !std::filesystem::is_directory(photos))
        throw HttpStatusError(400, "The photos must be an absolute path of a folder");
    // The folder is derived from the library name in the same way as for a clone.
    const std::filesystem::path folder = web::cloneFolderFor(m_librariesPath, name);
    auto contents = std::make_unique<Library>();
    RootNodeData root;
    root.name = Text(name);
    // The root node gets a fresh ID, so two libraries created under one name remain different
    // libraries.
    contents->initializeRootNode(std::move(root), NodeID::generate());
    PayloadRef library = m_registry.createLibraryFromTemplate(folder, std::move(contents), false);
    BramoLibraryStorageFolder* storage = library->storage();
    ImageCache* cache = library->imageCache();
    if (!storage || !cache)
        throw std::runtime_error("The new library has no folder storage");
    ImportDestination destination{library->library(), urlNode(folder), *cache, storage->importTransfers(), nullptr};
    const URLNode sources[] = {urlNode(photos)};
    // Files whose copy failed stay in the catalog, still importing, and are not counted.
    Node<ImportNodeData> importNode;
    auto failures = nlohmann::json::array();
    ImportCallbacks callbacks;
    // Keeps the node of this import for the count below. When the import never reports one, the
    // node stays empty and the count is 0.
    callbacks.ready = [&](Node<ImportNodeData> node) { importNode = node; };
    // Collects the failure and lets the import go on; the source is where the photo came from, not
    // its place in the library.
    callbacks.failed = [&](Node<FileNodeData> file, const std::string& message) {
        failures.push_back({{"source", file.importSourceURL().toNativePath().string()}, {"error", message}});
    };
    // Keeping the import source leaves the photos in the given folder, so a test can use the same
    // folder again.
    importFiles(destination, sources, urlNode(photos), FileImportFlags{.keepImportSource = true}, m_globalCache, {},
                callbacks);
    // The node counts failed files too, so they are subtracted: 10 files with 2 failures give 8.
    const std::uint64_t imported = importNode ? importNode.files().get().count() - failures.size() : 0;
    // As a desktop device that showed the photos: their thumbnails cached, when asked.
    if (body.value("thumbnails", false))
        for (Node<FileNodeData> file : registry::filesOf(library->library()))
            if (!file.localFlags().importing())
                cache->load(id(file).id, file.url(), Vector2i(256, 256));
    // Refreshed before the revision is stored, so that keywords found in the photos are part of
    // the first revision.
    library->refreshKeywords();
    storeRevision(library);
    // The library becomes active only after it has its photos and a stored revision.
    m_registry.makeActive(library, true, false);
    const registry::LibraryIdentity identity = library->identity();
    logger.info("Created library '{}' with {} files in {}", name, imported, folder.string());
    if (!failures.empty())
        logger.error("{} files failed to import into library '{}'", failures.size(), name);
    return {{"name", identity.name},
            {"library", identity.id.toString()},
            {"instance", identity.instanceID.toString()},
            {"path", folder.string()},
            {"files", imported},
            {"failed", failures},
            {"head", registry::headOf(*library).toHexString()}};
}

// Imports a folder into a library that is already loaded. It works as in createLibrary(), with the
// library's own folder as the destination, but "failed" is a number here and not a list.
nlohmann::json LibraryControl::importPhotos(const nlohmann::json& body)
{
    PayloadRef library = libraryOf(nodeIDMember(body, "instance"));
    const std::filesystem::path photos = bodyMember(body, "photos").get<std::string>();
    if (!photos.is_absolute() || !std::filesystem::is_directory(photos))
        throw HttpStatusError(400, "The photos must be an absolute path of a folder");
    BramoLibraryStorageFolder* storage = library->storage();
    ImageCache* cache = library->imageCache();
    if (!storage || !cache)
        throw std::runtime_error("The library has no folder storage");
    ImportDestination destination{
        library->library(), urlNode(library->path()), *cache, storage->importTransfers(), nullptr};
    const URLNode sources[] = {urlNode(photos)};
    Node<ImportNodeData> importNode;
    // A counter takes the place of the list of failures, and is subtracted below for the same
    // reason as there.
    std::uint64_t failed = 0;
    ImportCallbacks callbacks;
    callbacks.ready = [&](Node<ImportNodeData> node) { importNode = node; };
    callbacks.failed = [&](Node<FileNodeData>, const std::string&) { ++failed; };
    importFiles(
        destination, sources, urlNode(photos), FileImportFlags{.keepImportSource = true}, m_globalCache, {}, callbacks);
    const std::uint64_t imported = importNode ? importNode.files().get().count() - failed : 0;
    storeRevision(library);
    return {{"files", imported}, {"failed", failed}, {"head", registry::headOf(*library).toHexString()}};
}

// Describes each loaded library together with all the instances it knows, on this device and on
// others.
nlohmann::json LibraryControl::listLibraries()
{
    auto list = nlohmann::json::array();
    for (const PayloadRef& library : m_registry.loadedPayloads()) {
        const registry::LibraryIdentity identity = library->identity();
        Library& nodes = library->library();
        auto instances = nlohmann::json::array();
        // "own" marks the instance that stands for this copy. "limit" is the number of the
        // enumerator, whereas setStorageLimit() takes the mode by name.
        for (Node<InstanceNodeData> instance : registry::instancesOf(nodes))
            instances.push_back({{"id", nodes.getNodeID(instance.runtimeID()).toString()},
                                 {"host", keyHashToString(instance.hostID())},
                                 {"hostName", instance.hostName().str()},
                                 {"limit", static_cast<int>(instance.syncLimitMode())},
                                 {"own", instance == nodes.rootNode().instance()}});
        list.push_back({{"name", identity.name},
                        {"library", identity.id.toString()},
                        {"instance", identity.instanceID.toString()},
                        {"path", library->path().string()},
                        {"active", library->isActive()},
                        {"head", registry::headOf(*library).toHexString()},
                        {"instances", instances}});
    }
    return list;
}

// Starts an invitation in the background and returns at once; GET /invite then shows how it goes.
// "state" tells whether the task is running, ended or failed, while "stage" is the last step the
// server reported.
nlohmann::json LibraryControl::invite(const nlohmann::json& body)
{
    const HostID device = keyHashFromString(bodyMember(body, "device").get<std::string>());
    const NodeID instance = nodeIDMember(body, "instance");
    const std::string name = bodyMember(body, "name").get<std::string>();
    // There is one set of invitation members, so a second invitation is refused with 409 while the
    // first still runs.
    if (m_inviteTask.running())
        throw HttpStatusError(409, "An invitation is already pending");
    // Looked up before the members are reset, so an exception here leaves the outcome of the
    // previous invitation readable.
    const registry::SyncDeviceInfo info = m_server.getDevice(device);
    // Reset before the task starts, so that neither the stage nor the error of an earlier
    // invitation shows up under the new one.
    m_inviteState = "running";
    m_inviteStage.clear();
    m_inviteError.clear();
    // The device, instance and name are copied into the task, as it goes on after this request has
    // been answered.
    m_inviteTask = runTask([this, info, instance, name] {
        try {
            m_server.invite(info, instance, name, [this](sync::InvitationStage stage) {
                m_inviteStage = std::string(stageName(stage));
            });
            m_inviteState = "ended";
        } catch (const InterruptedException&) {
            // An invitation that was interrupted counts as ended and not as failed, so it leaves
            // no error text.
            m_inviteState = "ended";
        } catch (const std::exception& error) {
            m_inviteState = "failed";
            m_inviteError = error.what();
        }
    });
    return {{"state", m_inviteState}};
}

// Called through ControlledUI once the user has accepted an invitation. It records the clone and
// starts a task for it, so the caller does not wait for the library to arrive.
void LibraryControl::cloneAfterInvite(const PairedDevice& inviter, const NodeID& sourceInstance,
                                      const NodeID& instanceID, const std::string& libraryName)
{
    CloneRecord record;
    record.name = libraryName;
    try {
        record.folder = web::cloneFolderFor(m_librariesPath, libraryName);
    } catch (const std::exception& error) {
        // Without a folder no task is started, but the record is kept, so GET /clones shows why
        // the clone never began.
        record.state = "failed";
        record.error = error.what();
        m_clones.push_back(record);
        return;
    }
    // The task finds its record by index. Records are only ever appended here, so the index stays
    // right when further clones are added, while a reference could be left dangling if the
    // container moved its elements.
    const std::size_t index = m_clones.size();
    m_clones.push_back(record);
    // Tasks that have ended are dropped before a new one is added, so the list does not grow with
    // each clone; their records stay.
    std::erase_if(m_cloneTasks, [](const Task& task) { return !task.running(); });
    m_cloneTasks.push_back(runTask([this, index, inviter, sourceInstance, instanceID] {
        try {
            logger.info("Cloning library into {}", m_clones[index].folder.string());
            m_clones[index].startedAt = steadySeconds();
            // Each stage as it is entered; the structure stage may come twice.
            std::optional<registry::SyncStage> current;
            const sync::ClonedLibraryInfo info = sync::cloneFromInviter(
                m_registry, inviter.id, m_clones[index].folder, sourceInstance, instanceID,
                [this, index, &current](const registry::SyncProgress& progress) {
                    // The empty optional differs from every stage, so the first report is always
                    // recorded. Reports of revisions, revisions, metadata make two entries, and
                    // going back to an earlier stage makes another.
                    if (current != progress.stage) {
                        current = progress.stage;
                        m_clones[index].stages.push_back(
                            {{"stage", syncStageName(progress.stage)}, {"startedAt", steadySeconds()}});
                    }
                    return true;
                });
            // Only a clone that succeeds gets an end time and a result.
            m_clones[index].endedAt = steadySeconds();
            m_clones[index].result = {{"path", info.path.string()},
                                      {"instance", info.instanceID.toString()},
                                      {"sourceHead", info.sourceHead.toHexString()}};
            // Set after the result and the end time, so whoever sees "done" finds both filled in.
            m_clones[index].state = "done";
        } catch (const InterruptedException&) {
            m_clones[index].state = "failed";
            m_clones[index].error = "interrupted";
        } catch (const std::exception& error) {
            logger.failure(LogLevel::error, "Failed to clone library", error);
            m_clones[index].state = "failed";
            m_clones[index].error = error.what();
        }
    }));
}

// Synchronizes at once and answers when it is over. With a library of three instances, its own ID
// synchronizes with the other two, while the ID of one of those synchronizes with that one alone.
nlohmann::json LibraryControl::synchronizeNow(const nlohmann::json& body)
{
    const NodeID id = nodeIDMember(body, "instance");
    // The library of this instance with every other instance, or the library holding it as a remote one.
    for (const PayloadRef& library : m_registry.loadedPayloads()) {
        Library& nodes = library->library();
        std::vector<Node<InstanceNodeData>> remotes;
        const Node<InstanceNodeData> own = nodes.rootNode().instance();
        if (library->identity().instanceID == id) {
            for (Node<InstanceNodeData> instance : registry::instancesOf(nodes))
                if (instance != own)
                    remotes.push_back(instance);
        } else if (Node<InstanceNodeData> remote = registry::instanceWithID(nodes, id)) {
            // The ID names an instance on another device that this library knows, so it is the
            // only partner.
            remotes.push_back(remote);
        } else {
            // This library neither is the instance nor knows it, so the search goes on. The first
            // library that matches is the only one handled.
            continue;
        }
        // The partners are taken one after another, and an error with one ends the request before
        // the rest are tried. The references captured here stay valid because runAndWait() does
        // not return before the work has ended.
        runAndWait([&](Activity::Context& context) {
            for (Node<InstanceNodeData> remote : remotes)
                m_registry.synchronizeWithInstance(library, remote, context);
        });
        return {{"instance", library->identity().instanceID.toString()},
                {"synchronized", remotes.size()},
                {"head", registry::headOf(*library).toHexString()}};
    }
    throw HttpStatusError(404, "No library with instance " + id.toString());
}

// Adds one keyword to the photo or video with the given checksum. The sidecar is written first,
// and the catalog then learns the keyword by reading it back.
nlohmann::json LibraryControl::addKeyword(const nlohmann::json& body)
{
    PayloadRef library = libraryOf(nodeIDMember(body, "instance"));
    const std::string keyword = bodyMember(body, "keyword").get<std::string>();
    if (keyword.empty() || keyword.find('\0') != std::string::npos)
        throw HttpStatusError(400, "Bad keyword");
    Library& nodes = library->library();
    Node<FileNodeData> file = fileWithChecksum(nodes, bodyMember(body, "checksum").get<std::string>());
    // Keywords belong to photos and videos; a sidecar's own checksum would change under the request.
    const std::string path = file.path().str();
    // Cuts the path down to the file name: in "2020/a.jpg" the slash is at 4, so the name starts
    // at 5. Without a slash rfind() gives npos, and adding 1 wraps round to 0, which keeps the
    // whole text.
    if (!isMediaFile(std::string_view(path).substr(path.rfind('/') + 1)))
        throw HttpStatusError(400, "Not a photo or video: " + path);
    addKeywordToSidecar(library, file, keyword);
    // Must come between writing the sidecar and storing the revision, or the revision would lack
    // the keyword.
    library->refreshKeywords();
    storeRevision(library);
    return {{"head", registry::headOf(*library).toHexString()}};
}

// Asks the storage to delete one file, found by its checksum, in the mode that uses the library's
// trash.
nlohmann::json LibraryControl::deleteFile(const nlohmann::json& body)
{
    PayloadRef library = libraryOf(nodeIDMember(body, "instance"));
    Node<FileNodeData> file = fileWithChecksum(library->library(), bodyMember(body, "checksum").get<std::string>());
    BramoLibraryStorageFolder* storage = library->storage();
    if (!storage)
        throw std::runtime_error("The library has no folder storage");
    storage->deleteFiles({file}, FileDeletionMode::libraryTrash, {FixedBytes<16>{}});
    storeRevision(library);
    return {{"head", registry::headOf(*library).toHexString()}};
}

// Sets how much an instance is to keep. "mode" is needed in each request, while "bytes" is read
// only for the mode "size"; with the other modes the stored size is left as it was.
nlohmann::json LibraryControl::setStorageLimit(const nlohmann::json& body)
{
    PayloadRef library = libraryOf(nodeIDMember(body, "instance"));
    Library& nodes = library->library();
    // The library's own instance unless another of its instances is named.
    Node<InstanceNodeData> instance = nodes.rootNode().instance();
    if (body.contains("target")) {
        // The target must be an instance this library knows; otherwise the answer is 404 and
        // nothing is changed.
        instance = registry::instanceWithID(nodes, nodeIDMember(body, "target"));
        if (!instance)
            throw HttpStatusError(404, "No such instance in the library");
    }
    // Built on the first call and used again afterwards. A name that is not in the map is answered
    // with 400.
    static const std::map<std::string, SyncLimitMode> modes{{"none", SyncLimitMode::none},
                                                            {"manual", SyncLimitMode::manual},
                                                            {"size", SyncLimitMode::size}};
    const auto mode = modes.find(bodyMember(body, "mode").get<std::string>());
    if (mode == modes.end())
        throw HttpStatusError(400, "The mode is none, manual or size");
    instance.syncLimitMode(mode->second);
    if (mode->second == SyncLimitMode::size)
        instance.syncSizeLimit(bodyMember(body, "bytes").get<std::uint64_t>());
    storeRevision(library);
    return {{"head", registry::headOf(*library).toHexString()}};
}

// Without "inactive" in the body the library is made inactive; false makes it active again. The
// answer reads the state back from the library instead of repeating the request.
nlohmann::json LibraryControl::setInactive(const nlohmann::json& body)
{
    PayloadRef library = libraryOf(nodeIDMember(body, "instance"));
    const bool inactive = body.value("inactive", true);
    m_registry.makeActive(library, !inactive, false);
    return {{"active", library->isActive()}};
}

// Makes an event from files the library already holds and moves them into it. The files come as a
// list of checksums.
nlohmann::json LibraryControl::createEvent(const nlohmann::json& body)
{
    PayloadRef library = libraryOf(nodeIDMember(body, "instance"));
    const std::string name = eventNameMember(body);
    BramoLibraryStorageFolder& storage = folderStorageOf(library);
    std::vector<Node<FileNodeData>> files;
    // All checksums are resolved before anything changes, so one unknown checksum gives 404 and
    // leaves the library as it was.
    for (const nlohmann::json& checksum : bodyMember(body, "checksums"))
        files.push_back(fileWithChecksum(library->library(), checksum.get<std::string>()));
    // As a desktop moves photos: each with its sidecar where that lies beside it.
    for (std::size_t i = 0, count = files.size(); i < count; ++i)
        if (Node<FileNodeData> sidecar = findXMPSidecar(files[i]);
            sidecar && library->library().getOwner(sidecar).runtimeID() ==
                           library->library().getOwner(files[i]).runtimeID() &&
            std::find(files.begin(), files.end(), sidecar) == files.end())
            files.push_back(sidecar);
    Node<EventNodeData> event = storage.createEvent(name);
    storage.moveTo(files, event);
    // Runs after the move and before the revision, so the path in the answer is the one the event
    // has once organized.
    storage.organize(true);
    storeRevision(library);
    return {{"event", library->library().getNodeID(event.runtimeID()).toString()},
            {"path", relativeURLPath(library, event.url())},
            {"head", registry::headOf(*library).toHexString()}};
}

// Gives an event a new name and answers with the folder it has afterwards.
nlohmann::json LibraryControl::renameEvent(const nlohmann::json& body)
{
    PayloadRef library = libraryOf(nodeIDMember(body, "instance"));
    const std::string name = eventNameMember(body);
    BramoLibraryStorageFolder& storage = folderStorageOf(library);
    Node<EventNodeData> event = library->library().getNode<EventNodeData>(nodeIDMember(body, "event"));
    // An ID that leads to no event gives an empty node, which must not be written to.
    if (!event)
        throw HttpStatusError(404, "No such event in the library");
    // A new caption, then the organising pass moves the folder to the place its pattern gives.
    event.caption(Text(name));
    // The path is read only after this step; before it, the event would still report its former
    // folder.
    storage.organize(true);
    storeRevision(library);
    return {{"path", relativeURLPath(library, event.url())}, {"head", registry::headOf(*library).toHexString()}};
}

// Sets the caption in the catalog, without writing a sidecar here. An empty caption is accepted,
// unlike an empty keyword or event name.
nlohmann::json LibraryControl::setCaption(const nlohmann::json& body)
{
    PayloadRef library = libraryOf(nodeIDMember(body, "instance"));
    Node<FileNodeData> file = fileWithChecksum(library->library(), bodyMember(body, "checksum").get<std::string>());
    const std::string caption = bodyMember(body, "caption").get<std::string>();
    if (caption.find('\0') != std::string::npos)
        throw HttpStatusError(400, "Bad caption");
    file.caption(Text(caption));
    storeRevision(library);
    return {{"head", registry::headOf(*library).toHexString()}};
}

// Renames a file within its folder and answers with the resulting path.
nlohmann::json LibraryControl::renameFile(const nlohmann::json& body)
{
    PayloadRef library = libraryOf(nodeIDMember(body, "instance"));
    Node<FileNodeData> file = fileWithChecksum(library->library(), bodyMember(body, "checksum").get<std::string>());
    const std::string name = bodyMember(body, "name").get<std::string>();
    // A slash would make the name a path and could carry the file into another folder, so it is
    // refused together with the empty name and NUL.
    if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        throw HttpStatusError(400, "Bad file name");
    // The storage refuses ".", ".." and encoded separators itself.
    folderStorageOf(library).rename(file, encodePathSegment(name));
    storeRevision(library);
    return {{"path", relativePath(library, file)}, {"head", registry::headOf(*library).toHexString()}};
}

// Describes everything a test compares between two devices: files, events, folders, keywords and
// the work still waiting. It only reads and stores no revision.
nlohmann::json LibraryControl::catalogSummary(const NodeID& instance)
{
    PayloadRef library = libraryOf(instance);
    Library& nodes = library->library();
    KeywordAssociations associations;
    // Collected once for the whole library, so that each file below needs only a lookup.
    collectKeywordAssociations(nodes, associations);
    // May be null, in which case every file is reported without a thumbnail.
    ImageCache* cache = library->imageCache();
    auto files = nlohmann::json::array();
    // Each container's files in turn (shoe-box folders, then events): a file
    // in two containers' lists is listed twice, once with each.
    const auto listFiles = [&](auto container) {
        for (Node<FileNodeData> file : filesOf(container)) {
            auto keywords = nlohmann::json::array();
            // Empty keyword IDs are skipped, as there is no node to take a name from.
            for (RuntimeNodeID keyword : associations.of(file.runtimeID()))
                if (keyword)
                    keywords.push_back(KeywordNode(keyword).keyword().str());
            // Sorted, so that two devices with the same keywords give the same list whatever order
            // they store them in.
            std::sort(keywords.begin(), keywords.end());
            // "path" falls back to the catalog path when the file has no usable location, while
            // "place" is then empty; comparing the two tells these cases apart.
            files.push_back({{"path", relativePath(library, file)},
                             {"id", nodes.getNodeID(file.runtimeID()).toString()},
                             {"container", nodes.getNodeID(container.runtimeID()).toString()},
                             {"place", placeOf(library, file)},
                             {"name", file.path().str()},
                             {"caption", file.caption().str()},
                             {"checksum", checksumText(file.checksum())},
                             {"missing", file.localFlags().missing()},
                             {"inTrash", file.flags().inTrash()},
                             {"url", getQuilloFileURL(file).toString()},
                             {"thumbnail", cache && !cache->isMissingThumbnail(id(file).id, 0)},
                             {"keywords", keywords}});
        }
    };
    // A library may have no shoe box; then only the events contribute files.
    if (Node<ShoeBoxNodeData> shoeBox = nodes.rootNode().shoeBox())
        for (Node<ShoeBoxFolderNodeData> folder : members<ShoeBoxFolderNodeData>(shoeBox.folders()))
            listFiles(folder);
    for (Node<EventNodeData> event : members<EventNodeData>(nodes.rootNode().events()))
        listFiles(event);
    auto events = nlohmann::json::array();
    for (Node<EventNodeData> event : members<EventNodeData>(nodes.rootNode().events())) {
        // An event without a URL has no folder, and its path is reported as the empty text.
        const URLNode url = event.tryGetURL();
        events.push_back({{"event", nodes.getNodeID(event.runtimeID()).toString()},
                          {"caption", event.caption().str()},
                          {"inTrash", event.flags().inTrash()},
                          {"path", url ? relativeURLPath(library, url) : std::string()},
                          {"files", event.files().get().count()}});
    }
    auto folders = nlohmann::json::array();
    if (Node<ShoeBoxNodeData> shoeBox = nodes.rootNode().shoeBox())
        for (Node<ShoeBoxFolderNodeData> folder : members<ShoeBoxFolderNodeData>(shoeBox.folders())) {
            // Treated like an event: without a URL the path is empty, and the file count is still
            // given.
            const URLNode url = folder.tryGetURL();
            folders.push_back({{"folder", nodes.getNodeID(folder.runtimeID()).toString()},
                               {"path", url ? relativeURLPath(library, url) : std::string()},
                               {"files", folder.files().get().count()}});
        }
    // Keyword and file-relation refreshes the scheduler still holds for the library.
    const std::filesystem::path key = registry::libraryPathKey(library->path());
    // While this is above 0, the keywords and file relations in the answer may still change. The
    // tasks are also part of "tasksPending" below.
    const auto refreshesPending = std::count_if(
        m_registry.tasks().pendingTasks().begin(), m_registry.tasks().pendingTasks().end(),
        [&](const registry::LibraryTask& task) {
            return task.library == key && (task.kind == registry::LibraryTaskKind::updateKeywords ||
                                           task.kind == registry::LibraryTaskKind::updateFileRelations);
        });
    // The names of the keyword tree, each once.
    KeywordMap keywordMap;
    collectKeywordMap(nodes, keywordMap);
    // The map is keyed by path, so one name can occur in it several times: "Places/Rome" and
    // "Trips/Rome" give "Rome" once. The set also sorts the names.
    std::set<std::string> keywordNames;
    for (const auto& [path, keyword] : keywordMap)
        keywordNames.insert(keyword.keyword().str());
    // Every task the scheduler still holds for the library, by kind.
    auto tasksPending = nlohmann::json::array();
    for (const registry::LibraryTask& task : m_registry.tasks().pendingTasks())
        if (task.library == key)
            tasksPending.push_back(std::string(registry::libraryTaskKindName(task.kind)));
    // "fileCount" below is the length of the list, so a file that is in two containers counts
    // twice.
    const registry::LibraryIdentity identity = library->identity();
    return {{"library", identity.id.toString()},
            {"instance", identity.instanceID.toString()},
            {"head", registry::headOf(*library).toHexString()},
            {"keywords", keywordNames},
            {"fileCount", files.size()},
            {"files", files},
            {"events", events},
            {"folders", folders},
            {"refreshesPending", refreshesPending},
            {"tasksPending", tasksPending}};
}

namespace {

// The body's "url"; 400 when it is not one.
URL urlMember(const nlohmann::json& body)
{
    // Works like nodeIDMember(): errors with a status pass through, and a text that does not parse
    // becomes a 400.
    try {
        return URL::parse(bodyMember(body, "url").get<std::string>());
    } catch (const HttpStatusError&) {
        throw;
    } catch (const std::exception& error) {
        throw HttpStatusError(400, std::string("Bad URL: ") + error.what());
    }
}

// The size and checksum of what a URL reads, through its storage handler.
nlohmann::json readURL(const nlohmann::json& body)
{
    // Parsed outside the try, so a bad URL is an HTTP error, while a failure to reach or read the
    // file is a normal answer with ok false.
    const URL url = urlMember(body);
    try {
        const StorageNode node = lookupFileNode(url);
        // An empty node means the file was not found, and is answered before its content is read.
        if (!node)
            return {{"ok", false}, {"message", "No such file"}};
        // Written in the same form as in the catalog, so a test can compare the two texts to see
        // whether the right content arrived.
        const StrongChecksum checksum = calculateChecksum(url);
        return {{"ok", true}, {"size", node.size()}, {"checksum", checksumText(checksum)}};
    } catch (const InterruptedException&) {
        throw;
    } catch (const std::exception& error) {
        return {{"ok", false}, {"message", error.what()}};
    }
}

// The entries of a folder, through its storage handler.
nlohmann::json listURL(const nlohmann::json& body)
{
    const URL url = urlMember(body);
    // The handler is chosen by the scheme of the URL, and there may be none for it.
    const StorageHandler* handler = storageHandlerFor(url.scheme());
    if (!handler)
        return {{"ok", false}, {"message", "No handler for " + url.scheme() + " URLs"}};
    try {
        auto entries = nlohmann::json::array();
        // Entries are gathered as the handler reports them. If it fails halfway, the ones gathered
        // so far are dropped and only the error is returned.
        handler->enumerateChildren(url, [&](const StorageNode& node) {
            entries.push_back({{"name", node.name()}, {"directory", node.isDirectory()}, {"size", node.size()}});
            return true;
        });
        return {{"ok", true}, {"entries", entries}};
    } catch (const InterruptedException&) {
        throw;
    } catch (const std::exception& error) {
        return {{"ok", false}, {"message", error.what()}};
    }
}

} // namespace

// The handlers that capture this object keep its plain address, so the control server must stop
// taking requests before the object is destroyed.
void LibraryControl::registerRoutes(HttpRouter& router)
{
    router.add("POST", "/libraries",
               [this](HttpRequest& request) { return jsonResponse(createLibrary(parseJsonObjectBody(request))); });
    router.add("GET", "/libraries", [this](HttpRequest&) { return jsonResponse(listLibraries()); });
    router.add("POST", "/import",
        [this](HttpRequest& request) { return jsonResponse(importPhotos(parseJsonObjectBody(request))); });
    // Answers 202, since the invitation has only been started; its outcome is read with the GET
    // route below.
    router.add("POST", "/invite",
               [this](HttpRequest& request) { return jsonResponse(invite(parseJsonObjectBody(request)), 202); });
    router.add("GET", "/invite", [this](HttpRequest&) {
        return jsonResponse({{"state", m_inviteState}, {"stage", m_inviteStage}, {"error", m_inviteError}});
    });
    // Lists clones in the order they were started, including those that failed before they had a
    // folder.
    router.add("GET", "/clones", [this](HttpRequest&) {
        auto list = nlohmann::json::array();
        for (const CloneRecord& clone : m_clones)
            list.push_back({{"name", clone.name},
                            {"folder", clone.folder.string()},
                            {"state", clone.state},
                            {"error", clone.error},
                            {"result", clone.result},
                            {"startedAt", clone.startedAt},
                            {"endedAt", clone.endedAt},
                            {"stages", clone.stages}});
        return jsonResponse(list);
    });
    router.add("POST", "/sync",
               [this](HttpRequest& request) { return jsonResponse(synchronizeNow(parseJsonObjectBody(request))); });
    router.add("POST", "/keyword",
               [this](HttpRequest& request) { return jsonResponse(addKeyword(parseJsonObjectBody(request))); });
    router.add("POST", "/delete",
               [this](HttpRequest& request) { return jsonResponse(deleteFile(parseJsonObjectBody(request))); });
    router.add("POST", "/storage-limit",
               [this](HttpRequest& request) { return jsonResponse(setStorageLimit(parseJsonObjectBody(request))); });
    router.add("POST", "/inactive",
               [this](HttpRequest& request) { return jsonResponse(setInactive(parseJsonObjectBody(request))); });
    router.add("POST", "/event",
               [this](HttpRequest& request) { return jsonResponse(createEvent(parseJsonObjectBody(request))); });
    router.add("POST", "/rename-event",
               [this](HttpRequest& request) { return jsonResponse(renameEvent(parseJsonObjectBody(request))); });
    router.add("POST", "/caption",
               [this](HttpRequest& request) { return jsonResponse(setCaption(parseJsonObjectBody(request))); });
    router.add("POST", "/rename-file",
               [this](HttpRequest& request) { return jsonResponse(renameFile(parseJsonObjectBody(request))); });
    // Reading and listing go through the registered storage handlers and use no state of this
    // object, so nothing is captured.
    router.add("POST", "/read", [](HttpRequest& request) { return jsonResponse(readURL(parseJsonObjectBody(request))); });
    router.add("POST", "/list", [](HttpRequest& request) { return jsonResponse(listURL(parseJsonObjectBody(request))); });
    router.add("GET", "/catalog", [this](HttpRequest& request) {
        const auto query = parseQuery(request.query());
        const auto instance = query.find("instance");
        // A missing parameter and one that is not a valid ID both give 400; a valid ID without a
        // loaded library gives 404 from libraryOf().
        if (instance == query.end())
            throw HttpStatusError(400, "instance is needed");
        NodeID id;
        try {
            id = NodeID::fromString(instance->second);
        } catch (const std::exception& error) {
            throw HttpStatusError(400, std::string("Bad instance: ") + error.what());
        }
        return jsonResponse(catalogSummary(id));
    });
}

} // namespace quillo
