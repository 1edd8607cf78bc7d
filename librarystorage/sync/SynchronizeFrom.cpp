/*
 * Runs one pull from a source device's library instance into a local one. The source HEAD is
 * fetched into the local revision store and taken into the catalog, while the former state of
 * files, events and shoe-box folders is kept in maps that the later stages work from. Modified and
 * deleted files are then handled, metadata is fetched, containers are moved on disk, and previews
 * and file contents follow. A progress callback that returns false ends the run: with a zero
 * revision ID before the catalog update, with the source HEAD's ID after it.
 */
#include "librarystorage/sync/SynchronizeFrom.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "cache/imagecache/ImageCache.h"
#include "core/log/Log.h"
#include "core/runtime/AutoYielder.h"
#include "core/runtime/Task.h"
#include "filesystem/FileType.h"
#include "librarybase/peer/BramoAPI.h"
#include "librarybase/rules/NodeQueries.h"
#include "librarybase/store/Library.h"
#include "librarystorage/changes/ContainerFileMarker.h"
#include "librarystorage/revisions/FolderLibraryRevStorage.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/sync/CachedFileInfoFetcher.h"
#include "librarystorage/sync/DeletedAndModifiedFiles.h"
#include "librarystorage/sync/HeadUpdate.h"
#include "librarystorage/sync/LibraryStructureChanges.h"
#include "librarystorage/sync/MissingMetadata.h"
#include "librarystorage/sync/NewFiles.h"
#include "librarystorage/sync/PendingMoves.h"
#include "librarystorage/sync/RevisionFetching.h"
#include "librarystorage/sync/SourceAPI.h"

namespace quillo::sync {

namespace {

constexpr LogChannel logger("bramo.library.sync");

// The run's one progress record and its two ways of reporting.
class RunProgress {
public:
    explicit RunProgress(const SyncProgressCallback& callback) : m_callback(callback) {}

    // The counts are reset so that a stage does not open with the numbers of the one before. The
    // callback's answer is handed back, false meaning that the caller must stop.
    bool enterStage(SyncStage stage)
    {
        m_progress.stage = stage;
        m_progress.countDone = 0;
        m_progress.totalCount = 0;
        return m_callback(m_progress);
    }
    bool update(std::uint64_t done, std::uint64_t total)
    {
        m_progress.countDone = done;
        m_progress.totalCount = total;
        return m_callback(m_progress);
    }
    StageProgress stageProgress()
    {
        // The function captures this object by pointer, so it must not be called after the run's
        // RunProgress is gone.
        return [this](std::uint64_t done, std::uint64_t total) { return update(done, total); };
    }

private:
    // Held by reference: the callback given to the constructor must outlive this object, as the
    // parameter of synchronizeFrom does.
    const SyncProgressCallback& m_callback;
    SyncProgress m_progress;
};

bool ownerStoredHere(Library& library, FileNode file)
{
    // The owner can be of several node types, so a generic visitor reads the flag. A null owner
    // counts as not stored here.
    return library.getOwner(file).visit([](auto owner) { return owner && owner.runtimeFlags().storeLocally(); });
}

std::string oldURLText(const OldFiles& oldFiles, FileNode file)
{
    // A file that came with this update has no entry in the map, which the log tells apart from a
    // known file whose URL could not be derived.
    const auto found = oldFiles.find(file);
    if (found == oldFiles.end())
        return "<not existing>";
    return found->second.url ? found->second.url.toString() : "<no url>";
}

// The files this device lacks and stores: without transfer all of them,
// with transfer those the source can hand out.
FileList filesToFetch(Library& library, const OldFiles& oldFiles, CachedFileInfoFetcher& fetcher, bool transferFiles)
{
    FileList files;
    AutoYielder yielder = autoYielder();
    for (const FileNode file : missingFiles(library, oldFiles)) {
        yielder.checkpoint();
        if (!ownerStoredHere(library, file))
            continue;
        // Without transfer the source is not asked about the file, so it is listed whether or not
        // the source has its content.
        if (!transferFiles) {
            files.push_back(file);
            continue;
        }
        try {
            // The flag sets are written as their bit values.
            const std::string url = oldURLText(oldFiles, file);
            const auto localFlags = file.localFlags().get().bits();
            const auto flags = file.flags().get().bits();
            if (fetcher.getBasicFileInformation(file.checksum()).accessible) {
                logger.diagnostic("Add missing file to sync list: {} {} {}", url, localFlags, flags);
                files.push_back(file);
            } else {
                logger.diagnostic(
                    "Skip transfer of missing file because it is missing remotely: {} {} {}", url, localFlags, flags);
            }
        } catch (const InterruptedException&) {
            // An interruption must end the run, so it is kept out of the handler below, which
            // drops just the one file.
            throw;
        } catch (const std::exception& e) {
            logger.failure(LogLevel::diagnostic, "Failed to get file information for missing file, skipping.", e);
        }
    }
    return files;
}

NodeID localInstanceOf(Library& library)
{
    // Gives an empty ID when the root node names no instance of its own.
    const auto own = library.rootNode().instance();
    return own ? library.getNodeID(own.runtimeID()) : NodeID();
}

} // namespace

RevisionID synchronizeFrom(BramoLibraryStorageFolder& target, LibraryRevStorage& targetRevisions,
    const registry::PeerAPIGetter& peer, const NodeID& sourceInstance, bool transferFiles,
    const SyncProgressCallback& onProgress, const SyncFileErrorCallback& onFileError,
    const std::function<void()>& onLibrarySynchronized)
{
    // Wrapped before first use, so the calls below can dereference the answer without testing it
    // for null.
    const registry::PeerAPIGetter source = requirePeerAPI(peer);
    Library& library = target.library();
    // Compared before the first progress report and before anything is fetched or changed.
    if (localInstanceOf(library) == sourceInstance)
        throw std::runtime_error("Synchronizing instance to itself!?");
    logger.diagnostic("Synchronizing library in {} from source instance {}...", target.basePath().toString(),
        sourceInstance.toString());
    RunProgress progress(onProgress);
    if (!progress.enterStage(SyncStage::revisions))
        return RevisionID{};
    const RevisionInfo sourceHead = source()->libraries()[sourceInstance].revisions().getHead();
    // A zero hash stands for no revision, so there would be nothing to fetch or merge.
    if (sourceHead.hash.isZero())
        throw std::runtime_error("Source library has no HEAD revision!?");
    // The catalog has not been updated yet, so a cancelled fetch reports nothing as taken in.
    if (!fetchRevision(targetRevisions, source, sourceInstance, sourceHead.hash, progress.stageProgress()))
        return RevisionID{};
    if (!progress.enterStage(SyncStage::libraryStructure))
        return RevisionID{};

    // What the source changed in a file record, and a file set aside, moved
    // or trashed here, changes what its folder's catalog file says: that
    // file is written with the library file.
    const ContainerFileMarker marker(library);
    // These maps go into the catalog update empty and come out holding the former state. The
    // stages below need them to tell where a file or container lay, since the catalog by then
    // gives the new state.
    OldFiles oldFiles;
    OldEvents oldEvents;
    OldShoeBoxFolders oldShoeBoxFolders;
    // Moves an earlier run cut short still owes come first.
    finishPendingMoves(target);
    updateHeadRevision(target, targetRevisions, sourceInstance, sourceHead, oldFiles, oldEvents, oldShoeBoxFolders,
        onLibrarySynchronized);
    // From here on an early return hands back this ID, because the catalog update is done even
    // when metadata, moves or downloads are still outstanding.
    const RevisionID taken = sourceHead.hash;

    // Versions made here of files changed elsewhere are set aside first,
    // before a download can take their place.
    ModifiedFiles modifiedFiles;
    // Also fills modifiedFiles, which the metadata stage and needsPreview read later, so it has to
    // run before both.
    handleModifiedFiles(target, oldFiles, modifiedFiles);
    handleDeletedFiles(target, oldFiles, onFileError);

    const auto own = library.rootNode().instance();
    // Thumbnails are fetched unless this instance carries the skip flag; a library without an own
    // instance node fetches them too.
    const bool fetchThumbnails = !(own && own.flags().get().has(InstanceFlag::skipThumbnails));
    // One fetcher serves the metadata, preview and file stages, so information obtained in one can
    // be used again in the next.
    CachedFileInfoFetcher infoFetcher(source, sourceInstance);
    ImageCache* cache = target.hasImageCache() ? &target.imageCache() : nullptr;
    const NeedsPreview needsPreview = [&](FileNode file) {
        if (!fetchThumbnails || !isMediaFile(file.path().view()))
            return false;
        const NodeID id = library.getNodeID(file.runtimeID());
        // A modified file wants its preview even if the cache already has one. Without an image
        // cache, modified files are the only ones that qualify.
        return (cache && cache->isMissingThumbnail(id.id, 1)) || modifiedFiles.contains(file);
    };

    if (!progress.enterStage(SyncStage::metadata))
        return taken;
    // Filled by the metadata stage; the files in it are left out when the previews are collected
    // below.
    RuntimeIDSet missingBasicFiles;
    if (!handleMissingMetadata(target, infoFetcher, oldFiles, modifiedFiles, needsPreview, missingBasicFiles,
            onFileError, progress.stageProgress()))
        return taken;

    if (!progress.enterStage(SyncStage::libraryStructure))
        return taken;
    handleChangedLibraryStructure(target, oldFiles, oldEvents, oldShoeBoxFolders, onFileError);
    // Cleared only after the moves above have returned. If the run is cancelled or fails before
    // this, the record stays, and finishPendingMoves can complete the moves at the next run.
    clearPendingMoves(target);

    if (!progress.enterStage(SyncStage::previews))
        return taken;
    const FileList missing = filesToFetch(library, oldFiles, infoFetcher, transferFiles);
    FileList missingPreviews;
    AutoYielder yielder = autoYielder();
    for (const FileNode file : allFileHandles(library)) {
        yielder.checkpoint();
        // Evaluated anew here, after the metadata stage, so a thumbnail that has reached the cache
        // by now is not asked for again, unless the file is in modifiedFiles.
        if (needsPreview(file) && !missingBasicFiles.contains(file.runtimeID()))
            missingPreviews.push_back(file);
    }
    logger.diagnostic("Files to fetch: {}", filePathsText(missing));
    logger.diagnostic("Previews to fetch: {}", filePathsText(missingPreviews));
    // Without an image cache there is nowhere to put previews, so this step is skipped and the run
    // goes on to the files.
    if (cache && !handleMissingPreviews(infoFetcher, *cache, missingPreviews, onFileError, progress.stageProgress()))
        return taken;

    if (!progress.enterStage(SyncStage::files))
        return taken;
    if (!handleNewFiles(target, source, sourceInstance, infoFetcher, oldFiles, missing, transferFiles, onFileError,
            progress.stageProgress()))
        return taken;
    logger.diagnostic("Synchronization finished.");
    return taken;
}

RevisionID synchronizeFrom(const registry::PayloadRef& target, const registry::PeerAPIGetter& source,
    const NodeID& sourceInstance, bool transferFiles, const SyncProgressCallback& onProgress,
    const SyncFileErrorCallback& onFileError, const std::function<void()>& onLibrarySynchronized)
{
    // Copying the reference keeps the payload, and with it the two raw pointers below, valid even
    // if the caller's own reference is reassigned during the run.
    const registry::PayloadRef held = target;
    BramoLibraryStorageFolder* storage = held->storage();
    FolderLibraryRevStorage* revisions = held->revStorage();
    if (!storage || !revisions)
        throw std::runtime_error("Library has no folder storage to synchronize into");
    return synchronizeFrom(
        *storage, *revisions, source, sourceInstance, transferFiles, onProgress, onFileError, onLibrarySynchronized);
}

} // namespace quillo::sync
