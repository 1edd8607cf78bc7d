/*
 * Builds a new local library instance in stages: a template holding only the root and the new
 * instance, a marked folder around it, then one pull synchronisation that fills it. A callback
 * during that run adopts the instance as it came back in the source's catalog. The returned HEAD
 * decides the end: non-zero finishes the clone, zero abandons it, and an exception abandons it and
 * is passed on.
 */
#include "librarystorage/sync/LibraryCloning.h"

#include <memory>
#include <stdexcept>

#include "cache/imagecache/ImageCache.h"
#include "core/log/Log.h"
#include "librarybase/peer/BramoAPI.h"
#include "librarybase/store/Library.h"
#include "librarystorage/registry/LocalLibraryRegistry.h"
#include "librarystorage/revisions/FolderLibraryRevStorage.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/sync/SourceAPI.h"
#include "librarystorage/sync/SynchronizeFrom.h"

namespace quillo::sync {

namespace {

constexpr LogChannel logger("bramo.library.sync");

// The root with the source library's id and name, and the new instance as its own.
std::unique_ptr<Library> cloneTemplate(
    const registry::PeerAPIGetter& source, const NodeID& sourceInstance, const NodeID& instanceID)
{
    // Both values come from the source before anything is created locally, so an unreachable
    // source fails here with nothing to clear away.
    const NodeID libraryID = source()->libraries()[sourceInstance].id();
    const std::string name = source()->libraries()[sourceInstance].getName();
    auto library = std::make_unique<Library>();
    library->initializeRootNode(RootNodeData{}, libraryID);
    const auto root = library->rootNode();
    root.name(Text(name));
    // Created under the caller's id, which is how adoptClonedInstance finds the instance again
    // after the catalog update.
    const auto instance = library->create(InstanceNodeData{}, instanceID);
    root.instance(instance);
    root.instances().add(instance);
    return library;
}

// Used before and after the synchronisation, as the folder must not be organised automatically at
// either point; the message tells the two apart.
void requireInactive(BramoLibraryStorageFolder& storage, const char* message)
{
    if (storage.organizeMode() != FolderStorageOrganizeMode::noAutoOrganize)
        throw std::runtime_error(message);
}

// The instance as it arrived with the source's catalog: its trash can lies
// in ".trash" here, and the root names it as this device's own.
void adoptClonedInstance(Library& library, const NodeID& instanceID)
{
    const auto root = library.rootNode();
    Node<InstanceNodeData> instance;
    root.instances().get().forEach([&](Node<InstanceNodeData> candidate) {
        if (!instance && library.getNodeID(candidate.runtimeID()) == instanceID)
            instance = candidate;
    });
    // Without this instance the library would have no node standing for this device, so the clone
    // ends here.
    if (!instance) {
        logger.error("Cloned library does not contain the expected instance ({})", instanceID.toString());
        throw std::runtime_error("Failed to find matching instance ID in cloned library");
    }
    // An instance that came without a trash can gets one.
    if (!instance.trashCan())
        instance.trashCan(library.create(TrashCanNodeData{}));
    instance.trashCan().localPath(NodePath(Text(".trash")));
    // The template set this link, and the catalog update must have kept it. A root naming another
    // instance would make this device act as that one.
    if (root.instance() != instance)
        throw std::runtime_error("Cloned library does not have the right instance ID assigned");
}

// Fills the new library by one pull synchronisation; the source HEAD, zero when cancelled.
RevisionID fillClone(const registry::PayloadRef& payload, const registry::PeerAPIGetter& source,
    const NodeID& sourceInstance, const NodeID& instanceID, const std::filesystem::path& targetPath,
    bool transferFiles, const SyncProgressCallback& onProgress, const SyncFileErrorCallback& onFileError,
    const InstanceSetup& setupInstance)
{
    BramoLibraryStorageFolder* storage = payload->storage();
    FolderLibraryRevStorage* revisions = payload->revStorage();
    if (!storage || !revisions)
        throw std::runtime_error("Cloned library has no folder storage");
    // A new library has no revision yet. A HEAD here means the folder already held something, and
    // the clone must not be merged into it.
    if (!revisions->head().isZero())
        throw std::runtime_error("Freshly created library already has a revision when it shouldn't. Please delete "
                                 "anything in the library folder manually: "
            + targetPath.string());
    requireInactive(*storage, "Cloned library should not be active!");

    Library& library = payload->library();
    // Handed to synchronizeFrom to run once the catalog is in place, since the instance can be
    // looked up only then. The extra save is made only when the caller's setup changed the
    // instance; otherwise the save after the synchronisation writes the adopted trash can.
    const auto setUp = [&] {
        adoptClonedInstance(library, instanceID);
        if (setupInstance) {
            setupInstance(library.rootNode().instance());
            storage->save();
        }
    };
    // A cancelled run takes the same steps below, and only the zero HEAD it returns tells the
    // caller about it.
    const RevisionID head
        = synchronizeFrom(payload, source, sourceInstance, transferFiles, onProgress, onFileError, setUp);
    // Refreshed before the save, so that the catalog written last includes the result.
    payload->refreshKeywords();
    storage->save();
    // A clone whose catalog is not whole on the disk is no finished clone.
    if (!storage->lastSaveSucceeded())
        throw std::runtime_error("The cloned library's catalog could not be saved");
    // Complete means on the disk, caches included.
    if (storage->hasImageCache())
        storage->imageCache().flush();
    logger.info("Cloning into {} done with HEAD {}.", targetPath.string(), head.toHexString());
    requireInactive(*storage, "Cloned library should not be active directly after sync!");
    return head;
}

} // namespace

ClonedLibraryInfo cloneLibrary(const registry::PeerAPIGetter& source, const NodeID& sourceInstance,
    const NodeID& instanceID, registry::LocalLibraryRegistry& localLibraries, const std::filesystem::path& targetPath,
    bool transferFiles, const SyncProgressCallback& onProgress, const SyncFileErrorCallback& onFileError,
    const InstanceSetup& setupInstance)
{
    // An empty progress report serves as a first question: a refusal returns before the source is
    // called or a folder made.
    if (!onProgress(SyncProgress{}))
        return {};
    logger.info("Cloning library instance {} to {} ({})...", sourceInstance.toString(), targetPath.string(),
        instanceID.toString());
    std::unique_ptr<Library> contents = cloneTemplate(requirePeerAPI(source), sourceInstance, instanceID);
    // Taken while contents is still owned here, because the next line moves it into the registry.
    const registry::CloneMark mark{contents->getNodeID(contents->rootNode().runtimeID()), sourceInstance, instanceID};
    registry::PayloadRef payload = localLibraries.beginClone(targetPath, std::move(contents), mark);
    RevisionID head;
    try {
        head = fillClone(payload, source, sourceInstance, instanceID, targetPath, transferFiles, onProgress,
                         onFileError, setupInstance);
    } catch (const std::exception& e) {
        // This reference to the library is given up before abandonClone, which has to unload the
        // library and remove its folder. The other two ways of abandoning keep the same order.
        payload.reset();
        localLibraries.abandonClone(targetPath, std::string("the clone failed: ") + e.what());
        throw;
    } catch (...) {
        payload.reset();
        localLibraries.abandonClone(targetPath, "the clone was stopped");
        throw;
    }
    // Read now, since the cancelled branch resets payload and the result still carries the path.
    const std::filesystem::path path = payload->path();
    if (head.isZero()) {
        payload.reset();
        localLibraries.abandonClone(targetPath, "the clone was cancelled");
    } else {
        localLibraries.finishClone(targetPath);
    }
    return {path, instanceID, head};
}

} // namespace quillo::sync
