// What the registry answers peers about its libraries: record lookups,
// stored revisions, instance membership, new instances and invitations.
#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "base/net/Http.h"
#include "base/storage/NativeFiles.h"
#include "core/log/Log.h"
#include "filesystem/url/URLNode.h"
#include "filesystem/volume/VolumeURL.h"
#include "librarybase/rules/BuiltinNodes.h"
#include "librarybase/store/Library.h"
#include "librarystorage/registry/LibraryPathKey.h"
#include "librarystorage/registry/LocalLibraryRegistry.h"
#include "librarystorage/registry/RegistryNodes.h"
#include "librarystorage/revisions/FolderLibraryRevStorage.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/storage/CatalogFiles.h"

namespace quillo::registry {

namespace {

constexpr LogChannel logger("bramo.library.locallibraryregistry");

// The library tasks held while it lives: a running one ends at its next
// checkpoint and is requested again when the hold ends.
class HeldTasks {
public:
    // The hold begins in the constructor and ends in the destructor, so the tasks resume on every
    // way out of the holder's scope, exceptions included. The scheduler is kept by reference and
    // must outlive the hold.
    explicit HeldTasks(LibraryTaskScheduler& tasks) : m_tasks(tasks) { m_tasks.suspend(); }
    ~HeldTasks() { m_tasks.resume(); }
    HeldTasks(const HeldTasks&) = delete;
    HeldTasks& operator=(const HeldTasks&) = delete;

private:
    LibraryTaskScheduler& m_tasks;
};

// Turns a missing revision storage into an exception for the two revision readers, which cannot go
// on without one. createNewInstance tests the pointer itself, because it also accepts a library
// that stores no revisions.
FolderLibraryRevStorage& revisionsOf(LibraryPayload& library)
{
    FolderLibraryRevStorage* revisions = library.revStorage();
    if (!revisions)
        throw std::runtime_error("Library not available");
    return *revisions;
}

// The local folder of a library URL (or folder key); `unmounted` begins the
// error when its volume is not mounted.
std::filesystem::path mountedFolderOf(const std::string& url, std::string_view unmounted)
{
    // Text that is not a URL skips volume resolution, so a folder key never fails here, not even
    // when the folder is gone.
    if (!isURLText(url))
        return std::filesystem::path(url);  // a folder key
    URLNode resolved = resolveVolumeURL(parseURLNode(url));
    // The caller's prefix and the unresolved URL make up the message, so loadLibrary and
    // pathFromURL word the same condition differently.
    if (resolved.isNull())
        throw std::runtime_error(std::string(unmounted) + url);
    // A URL can resolve and still not lead to a local folder; anything but the file schema stops
    // here, before it is turned into a native path.
    if (resolved.schema() != "file")
        throw std::runtime_error("Unsupported library URL schema: " + std::string(resolved.schema()));
    return resolved.toNativePath();
}

// Host ids of the devices that hold an instance of the library in the
// folder and are authorised by it, as its catalog on disk lists them.
std::vector<HostID> readMemberHosts(const std::filesystem::path& folder)
{
    // When the read throws, the assignment below never happens and the lists stay as constructed.
    // The failure is logged and the function goes on with those, so callers see no exception.
    BasicLibraryInformation information;
    try {
        // The storage handler does the blocking reads on its workers.
        information = readBasicLibraryInformation(urlNode(folder));
    } catch (const std::exception& e) {
        logger.failure(LogLevel::error, "Failed to read basic library information", e);
    }
    // The sorted copy is what the binary search below needs. With authorised devices A and C and
    // instances on A, A and B, the result is just A: B is not authorised, and the second A goes as
    // a duplicate.
    std::vector<HostID> authorised(information.authorizedDevices.begin(), information.authorizedDevices.end());
    std::sort(authorised.begin(), authorised.end());
    std::vector<HostID> hosts;
    for (const BasicLibraryInformation::Instance& instance : information.instances) {
        // The default host id stands for no device, so such an instance is passed over even if the
        // authorised list should contain that id.
        if (instance.deviceID != HostID{}
            && std::binary_search(authorised.begin(), authorised.end(), instance.deviceID))
            hosts.push_back(instance.deviceID);
    }
    // Sorting has to come before unique, which drops only neighbouring duplicates.
    // isMemberOfInstance also searches the result with binary_search and relies on this order.
    std::sort(hosts.begin(), hosts.end());
    hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
    return hosts;
}

void requireNoLibraryIn(const std::filesystem::path& folder)
{
    // Either sign is enough to refuse: a catalog under its current or a legacy name, or a .revs
    // folder alone. Otherwise a new catalog could end up beside the history of another library.
    if (!existsAnyFile(folder, libraryFilename, libraryLegacyFilenames).empty() ||
        std::filesystem::exists(folder / ".revs"))
        throw std::runtime_error("A library or parts of a library already exist in the target path " +
                                 folder.string() + ": remove that folder, or its catalog (" +
                                 std::string(libraryFilename) + ") and its .revs folder, or choose another folder");
}

} // namespace

// Returns a copy of the first match, so the caller's record stays usable when m_localLibraries
// changes afterwards.
LocalLibraryRegistry::LibraryRecord LocalLibraryRegistry::getLibraryInfo(const NodeID& rootID) const
{
    for (const LibraryRecord& record : m_localLibraries) {
        if (record.id == rootID)
            return record;
    }
    throw std::runtime_error("Unknown library ID.");
}

LocalLibraryRegistry::LibraryRecord LocalLibraryRegistry::getLibraryInstanceInfo(const NodeID& instanceID) const
{
    for (const LibraryRecord& record : m_localLibraries) {
        // Compares the id of this copy of the library, not the id of the library itself that
        // getLibraryInfo looks for.
        if (record.instanceID == instanceID)
            return record;
    }
    throw std::runtime_error("Unknown library instance ID: " + instanceID.toString());
}

LocalLibraryRegistry::LibraryRecord LocalLibraryRegistry::getLibraryInfoByURL(const std::string& url) const
{
    std::string key;
    try {
        // Records are compared by URL text, so the argument is first brought into the same form.
        // An argument that cannot be converted gets the same error as one that matches no record.
        key = libraryURLOf(url);
    } catch (const std::exception&) {
        throw std::runtime_error("Unknown library URL.");
    }
    for (const LibraryRecord& record : m_localLibraries) {
        if (record.url == key)
            return record;
    }
    throw std::runtime_error("Unknown library URL.");
}

std::filesystem::path LocalLibraryRegistry::pathFromURL(const std::string& url)
{
    return mountedFolderOf(url, "Library URL is not accessible: ");
}

std::vector<PayloadRef> LocalLibraryRegistry::loadedLibraries() const
{
    std::vector<PayloadRef> loaded;
    for (const LibraryRecord& record : m_localLibraries) {
        // The try is inside the loop so that one failing record does not end the search. With
        // three loaded libraries and the volume of the second gone, the first and third are still
        // returned.
        try {
            // A null result means registered but not loaded; such a library is left out and is not
            // loaded by asking.
            if (PayloadRef library = loadedAt(pathFromURL(record.url)))
                loaded.push_back(std::move(library));
        } catch (const std::exception&) {
            // a library on a volume that is not mounted is not loaded
        }
    }
    return loaded;
}

PayloadRef LocalLibraryRegistry::loadLibrary(const NodeID& instanceID, bool makeActiveNow)
{
    // An unknown instance throws in getLibraryInstanceInfo and an unmounted volume in
    // mountedFolderOf, both before any loading begins.
    return loadLibrary(mountedFolderOf(getLibraryInstanceInfo(instanceID).url, "Local library URL is not available: "),
                       makeActiveNow);
}

PayloadRef LocalLibraryRegistry::loadInstanceLibrary(const NodeID& instance)
{
    return loadLibrary(pathFromURL(getLibraryInstanceInfo(instance).url), false);
}

PayloadRef LocalLibraryRegistry::createLibraryFromTemplate(const std::filesystem::path& path,
                                                           std::unique_ptr<Library> contents, bool makeActiveNow)
{
    // The check, the new folder and the final load all use this one key, so different spellings of
    // a path cannot lead them to different places.
    std::filesystem::path folder = libraryPathKey(path);
    // Checked before the folder is created, so a refusal leaves the disk as it was.
    requireNoLibraryIn(folder);
    createFoldersDurably(folder);
    {
        // This storage exists just to write the first catalog. The block disposes of and destroys
        // it before loadLibrary opens the same folder.
        BramoLibraryStorageFolder storage(urlNode(folder));
        storage.assignLibrary(std::move(contents));
        storage.dispose(false);
    }
    return loadLibrary(folder, makeActiveNow);
}

// A clone is tracked twice: by its key in m_clonesInProgress while the program runs, and by a mark
// on disk that outlasts it. After a successful return the caller has to end it with finishClone or
// abandonClone; until then another clone into the folder is refused.
PayloadRef LocalLibraryRegistry::beginClone(const std::filesystem::path& path, std::unique_ptr<Library> contents,
                                            const CloneMark& mark)
{
    const std::string key = libraryPathKey(path);
    // This test must precede the one for the mark. A marked folder whose key is in the set belongs
    // to a running clone; without the key the mark is a leftover, and the folder may be cleared.
    if (m_clonesInProgress.count(key))
        throw std::runtime_error("A library is being cloned into " + key + " already");
    if (hasCloneMark(key)) {
        // A leftover clone may have been loaded meanwhile, so it is unloaded before its files are
        // removed beneath it.
        if (PayloadRef loaded = m_loadedLibraries.get(key))
            forceUnloadLibrary(loaded);
        removeMarkedClone(key, "before cloning into it again");
    }
    // The general check below would refuse this folder too, since .revs exists; testing HEAD first
    // gives the more exact message.
    if (std::filesystem::exists(std::filesystem::path(key) / ".revs" / "HEAD"))
        throw std::runtime_error("Freshly created library already has a revision when it shouldn't. Please delete "
                                 "anything in the library folder manually: " +
                                 key);
    // This has to pass before the mark is written. Removal goes by the mark, so marking a folder
    // that already holds a library would let abandonClone remove that library.
    requireNoLibraryIn(key);
    m_clonesInProgress.insert(key);
    try {
        // The mark goes to disk before the first library file, so an interruption at any later
        // step leaves a folder that can be recognised as unfinished.
        markCloneStarted(key, mark);
        return createLibraryFromTemplate(key, std::move(contents), false);
    } catch (const std::exception& e) {
        // abandonClone catches standard exceptions from its own cleanup, so the rethrow below
        // still passes on the error that stopped the clone.
        abandonClone(key, std::string("it could not be made: ") + e.what());
        throw;
    }
}

void LocalLibraryRegistry::finishClone(const std::filesystem::path& path)
{
    const std::string key = libraryPathKey(path);
    // The mark is settled before the key is released. If this throws, the folder still counts as
    // being cloned and abandonClone can follow.
    markCloneFinished(key);
    m_clonesInProgress.erase(key);
    logger.info("The clone in {} is complete", key);
}

void LocalLibraryRegistry::abandonClone(const std::filesystem::path& path, const std::string& why)
{
    const std::string key = libraryPathKey(path);
    try {
        if (PayloadRef loaded = m_loadedLibraries.get(key))
            forceUnloadLibrary(loaded);
        // Files are removed only where a mark proves that a clone was being made; without one,
        // just the loaded library and the key are let go.
        if (hasCloneMark(key))
            removeMarkedClone(key, why);
    } catch (const std::exception& e) {
        // The mark stays: the next start or clone into the folder removes it.
        logger.failure(LogLevel::error, "Failed to remove the unfinished clone in " + key, e);
    }
    // Outside the try, so the key is released even when the removal failed; otherwise isCloning
    // would stay true and beginClone would keep refusing the folder.
    m_clonesInProgress.erase(key);
}

bool LocalLibraryRegistry::isCloning(const std::filesystem::path& path) const
{
    return m_clonesInProgress.count(libraryPathKey(path)) != 0;
}

void LocalLibraryRegistry::removeMarkedClone(const std::string& key, const std::string& why)
{
    // The record goes first, so that the registry does not list a library whose folder is already
    // being removed.
    unregisterLibrary(libraryURLOf(key));
    removeUnfinishedClone(key);
    logger.info("Removed the unfinished clone in {} ({}); it is not resumed, a new invitation clones the library "
                "again",
                key, why);
}

LocalLibraryRegistry::OpenInstance LocalLibraryRegistry::openInstance(const NodeID& libraryInstance)
{
    // The guard is taken before loading and moved into the result, so the caller holds it for as
    // long as it keeps the OpenInstance. If loading throws, it is released here.
    APIGuard::Scope guard = m_apiGuard.lock();
    PayloadRef library = loadInstanceLibrary(libraryInstance);
    return OpenInstance{std::move(guard), std::move(library)};
}

LibraryRevision LocalLibraryRegistry::loadLibraryRevision(const NodeID& libraryInstance, const RevisionID& revision)
{
    // Keeping the result in a local holds both the guard and the library until the revision has
    // been read completely.
    OpenInstance open = openInstance(libraryInstance);
    return revisionsOf(*open.library).loadFullRevision(revision);
}

RevisionDiff LocalLibraryRegistry::loadLibraryRevisionDiff(const NodeID& libraryInstance,
                                                           const RevisionID& baseRevision, const RevisionID& revision)
{
    OpenInstance open = openInstance(libraryInstance);
    return revisionsOf(*open.library).diffRevisions(baseRevision, revision);
}

// A host is a member when it is authorised and also holds an instance; one alone is not enough.
// Every standard exception, such as an unknown instance or an unmounted volume, gives false, so a
// failure never grants membership.
bool LocalLibraryRegistry::isMemberOfInstance(const NodeID& instanceID, const HostID& hostID)
{
    try {
        APIGuard::Scope guard = m_apiGuard.lock();
        LibraryRecord record = getLibraryInstanceInfo(instanceID);
        std::filesystem::path path = pathFromURL(record.url);
        if (PayloadRef library = loadedAt(path)) {
            // A loaded library is judged by its nodes in memory rather than by the catalog on
            // disk.
            Library& nodes = library->library();
            bool authorised = false;
            nodes.rootNode().authorizedDevices().get().forEach(
                [&](Node<DeviceNodeData> device) { authorised = authorised || device.hostID() == hostID; });
            std::vector<HostID> holders = instanceHosts(nodes);
            // binary_search relies on instanceHosts returning the hosts in ascending order.
            return authorised && std::binary_search(holders.begin(), holders.end(), hostID);
        }
        // Not loaded: the same rule, read from the catalog in its folder.
        std::vector<HostID> members = readMemberHosts(path);
        return std::binary_search(members.begin(), members.end(), hostID);
    } catch (const std::exception& e) {
        logger.failure(LogLevel::diagnostic, "Failed to test library instance membership", e);
        return false;
    }
}

NodeID LocalLibraryRegistry::createNewInstance(const NodeID& localInstance, const PairedDevice& remoteDevice)
{
    // The device waits for the answer to start its clone: a running task,
    // an organisation pass among them, is interrupted rather than waited for.
    const HeldTasks held(m_tasks);
    PayloadRef library = loadInstanceLibrary(localInstance);
    DeviceIdentity device{remoteDevice.id, remoteDevice.name, remoteDevice.deviceType, remoteDevice.theirKey};
    Library& nodes = library->library();
    // A new instance moves no file: no organisation pass, the revision
    // below writes the catalog and then the HEAD that lists the instance.
    const RevisionID before = headOf(*library);
    // An optional lets the hold end before the catalog is saved and begin again for the later
    // change, while an exception in between still ends it.
    std::optional<BramoLibraryStorageFolder::ChangesWithoutReorganizing> quiet;
    if (BramoLibraryStorageFolder* storage = library->storage())
        quiet.emplace(*storage);
    auto instance = addNewInstance(nodes, device, NodeID{});
    quiet.reset();
    // The catalog lists the instance before any HEAD names it.
    if (BramoLibraryStorageFolder* storage = library->storage()) {
        storage->saveBetweenPasses();
        // The save reports failure through this flag, so it is checked before a revision is made
        // from the new state.
        if (!storage->lastSaveSucceeded())
            throw std::runtime_error("The library catalog could not be stored with the new instance");
    }
    // The next line reads the HEAD, so the task must have finished when execute returns.
    m_tasks.execute(LibraryTaskKind::storeRevision, libraryPathKey(library->path()));
    RevisionID head = headOf(*library);
    // An unchanged HEAD shows that no revision was stored: R1 before and R1 after throws, R1
    // before and R2 after goes on. A library without revision storage is exempt.
    if (library->revStorage() && head == before)
        throw std::runtime_error("The revision naming the new library instance could not be stored");
    BramoLibraryStorageFolder* storage = library->storage();
    if (storage)
        quiet.emplace(*storage);
    // The new instance starts in step with the revision that lists it. That id is known only once
    // the revision is stored, so these fields are set afterwards and need the further save below.
    instance.lastSyncRev(head.bytes);
    instance.lastSyncMergeRev(head.bytes);
    if (storage)
        storage->save();
    return nodes.getNodeID(instance.runtimeID());
}

void LocalLibraryRegistry::createRevision(const NodeID& localInstance)
{
    // Loading comes first, which rejects an unknown instance before any task is started and
    // supplies the path for the task's key.
    PayloadRef library = loadInstanceLibrary(localInstance);
    m_tasks.execute(LibraryTaskKind::storeRevision, libraryPathKey(library->path()));
}

void LocalLibraryRegistry::notifyInviteToLibrary(const NodeID& sourceInstance, const std::string& libraryName,
                                                 const HostID& peer)
{
    // The callbacks capture the interface and not this registry. The server may keep them after
    // the call, so the interface must outlive them.
    LocalLibraryUI& ui = m_ui;
    m_syncServer->notifyInviteToLibrary(
        sourceInstance, libraryName, peer,
        [&ui](const NodeID& source, const std::string& name, const PairedDevice& inviter) {
            return ui.showInvitation(source, name, inviter);
        },
        [&ui](const PairedDevice& inviter, const NodeID& source, const NodeID& instance, const std::string& name) {
            ui.cloneLibraryAfterInvite(inviter, source, instance, name);
        },
        [&ui](bool acceptFailed, const std::string& message) { ui.showInvitationError(acceptFailed, message); });
}

NodeID LocalLibraryRegistry::notifyInvitationAccepted(const NodeID& sourceInstance, const HostID& peer,
                                                      const KeyHash& peerKeyHash)
{
    // Failures go on to the caller, which needs the returned id; a dismissal has no answer to
    // give, so its failures are just logged.
    return m_syncServer->notifyInvitationAccepted(sourceInstance, peer, peerKeyHash);
}

void LocalLibraryRegistry::notifyInvitationDismissed(const NodeID& sourceInstance, const HostID& peer)
{
    try {
        m_syncServer->notifyInvitationDismissed(sourceInstance, peer);
    } catch (const std::exception& e) {
        logger.failure(LogLevel::warn, "Failed to dismiss invitation", e);
    }
}

NodeID LocalLibraryRegistry::notifyRequestInvitation(const PairedDevice& device)
{
    return m_ui.showCloneRequest(device);
}

bool LocalLibraryRegistry::notifyRequestReauthorization(Library& library, const PairedDevice& device)
{
    return m_ui.showReauthorizationRequest(library, device);
}

} // namespace quillo::registry
