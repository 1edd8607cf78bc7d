/*
 * Fills the image cache with metadata, thumbnails and previews that are asked from the source by
 * checksum. The handle functions wrap the info fetcher in a query and pass it to the matching
 * fetch function, which picks a resolution per file and runs the list through fetchEach. Requests
 * overlap, but their outcomes leave one window in list order, so storing, error reports and
 * progress follow the list. A file that fails is logged and reported and the stage goes on; an
 * interruption leaves it at once, and a progress report returning false ends it with false.
 */
#include "librarystorage/sync/MissingMetadata.h"

#include <functional>
#include <string>

#include "cache/imagecache/ImageCache.h"
#include "cache/imagecache/ThumbnailCodec.h"
#include "core/log/Log.h"
#include "core/runtime/AutoYielder.h"
#include "core/runtime/Task.h"
#include "filesystem/FileType.h"
#include "librarybase/store/Library.h"
#include "librarystorage/jit/SourceFileTime.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/sync/CachedFileInfoFetcher.h"
#include "librarystorage/sync/FetchWindow.h"
#include "librarystorage/sync/FileSyncTexts.h"
#include "librarystorage/sync/LibraryStructureChanges.h"

namespace quillo::sync {
namespace {

constexpr LogChannel metadataLog("bramo.library.sync");

// Without an own instance in the root node the answer is false, so thumbnails are fetched.
bool ownInstanceSkipsThumbnails(Library& library)
{
    const auto instance = library.rootNode().instance();
    return instance && instance.flags().skipThumbnails();
}

// Stores every thumbnail the reply carries; false when it carries none.
bool storeThumbnails(ImageCache& cache, const ULID& id, const FileInformation& info)
{
    if (info.thumbnails.empty())
        return false;
    const int sizes = static_cast<int>(std::size(storedThumbnailSizes));
    // The position in the reply is the size index in the cache, so an empty entry is skipped
    // without closing the gap: with an empty first and a filled second entry, only index 1 is
    // written.
    for (std::size_t index = 0; index < info.thumbnails.size(); ++index) {
        if (info.thumbnails[index].empty())
            continue;
        // Thrown inside the stage's take, so it counts as this file's failure alone; entries
        // before it have already been written to the cache.
        if (static_cast<int>(index) >= sizes)
            throw std::runtime_error("The source sent a thumbnail of an unknown size index " + std::to_string(index));
        cache.setRawThumbnailData(id, static_cast<int>(index), info.thumbnails[index]);
    }
    return true;
}

// Only the last path component is judged: "2024/trip/a.jpg" is tested as "a.jpg", and a path
// without a slash is tested whole.
bool namesMediaFile(FileNode file)
{
    const std::string_view path = file.path().view();
    const std::size_t slash = path.rfind('/');
    return isMediaFile(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Keeps the order of the list given, which becomes the order of requests and reports.
FileList selectFilesWithoutMetadata(ImageCache& cache, bool skipThumbnails, const FileList& filesWithoutData,
                     const ModifiedFiles& modifiedFiles)
{
    FileList selected;
    AutoYielder yielder = autoYielder();
    for (const FileNode file : filesWithoutData) {
        yielder.checkpoint();
        const ULID fileID = id(file).id;
        // Each of three reasons is enough: no metadata cached, listed as modified, or a media file
        // lacking the thumbnail of index 0. The name test comes before the thumbnail look-up,
        // which other files are thus spared.
        const bool wanted = !cache.hasMetadata(fileID) || modifiedFiles.contains(file) ||
                            (!skipThumbnails && namesMediaFile(file) && cache.isMissingThumbnail(fileID, 0));
        if (wanted)
            selected.push_back(file);
    }
    return selected;
}

// The outcome of one file's request, with the resolution it asked for.
struct Asked {
    // 0 asks for no thumbnail, which keeps storeMetadataOf from noting one as not received.
    int resolution = 0;
    FileInformation info;
};

using AskFor = std::function<std::function<Asked()>(FileNode)>;

// Asks for the files with up to requestsInFlight requests at once; "take"
// handles each file's outcome in list order, then its position is reported.
// A cancel issues no further request and ends the ones in flight.
template <class Take>
bool fetchEach(const FileList& files, const AskFor& askFor, const Take& take, const StageProgress& onProgress)
{
    const std::uint64_t total = files.size();
    if (onProgress && !onProgress(0, total))
        return false;
    // Local to this function, so it is gone before the caller's query that the requests refer to.
    FetchWindow<Asked> window(requestsInFlight);
    std::size_t issued = 0;
    for (std::uint64_t position = 1; position <= total; ++position) {
        // Refills before each take: with 4 requests in flight and 6 files, the first round starts
        // files 0 to 3 and takes file 0, the second starts file 4 and takes file 1.
        while (issued < files.size() && !window.full())
            window.start(askFor(files[issued++]));
        // The callback has to remove exactly one outcome, the oldest, even when handling it fails;
        // otherwise the next file would be paired with another file's outcome.
        take(files[position - 1], window);
        if (onProgress && !onProgress(position, total))
            return false;
    }
    return true;
}

// An empty metadata reply leaves the cached entry alone instead of overwriting it with nothing.
// Metadata goes in before the thumbnails, so a thumbnail that fails does not hold it back.
void storeMetadataOf(ImageCache& cache, FileNode file, const Asked& asked)
{
    const ULID fileID = id(file).id;
    if (!asked.info.cachedMetadata.empty())
        cache.setMetadata(fileID, jit::sourceMetadata(asked.info), asked.info.cachedExtendedMetadata);
    if (!storeThumbnails(cache, fileID, asked.info) && asked.resolution > 0)
        metadataLog.diagnostic("Did not receive a thumbnail/preview for {}", id(file).toString());
}

void storePreviewOf(ImageCache& cache, FileNode file, const Asked& asked)
{
    if (!storeThumbnails(cache, id(file).id, asked.info))
        metadataLog.diagnostic("Did not receive a preview for {}", id(file).toString());
}

// The request of a file, made in a task of its own.
std::function<Asked()> requestOf(const FileInfoQuery& query, FileNode file, int resolution)
{
    // The checksum is copied when the request is built, so the task does not read a node that may
    // change meanwhile. The query is only referenced and must outlive the task.
    return [&query, checksum = StrongChecksum(file.checksum()), resolution] {
        return Asked{resolution, query(checksum, resolution)};
    };
}

} // namespace

bool fetchMissingMetadata(ImageCache& cache, bool skipThumbnails, const FileInfoQuery& query,
                          const FileList& filesWithoutData, const ModifiedFiles& modifiedFiles,
                          const NeedsPreview& needsPreview, RuntimeIDSet& missingBasicFiles,
                          const SyncFileErrorCallback& onFileError, const StageProgress& onProgress)
{
    missingBasicFiles.clear();
    const FileList selected = selectFilesWithoutMetadata(cache, skipThumbnails, filesWithoutData, modifiedFiles);
    // Entered before any request and not taken out on success: the set tells which files were
    // selected, not which failed.
    for (const FileNode file : selected)
        missingBasicFiles.insert(file.runtimeID());
    metadataLog.diagnostic("Metadata/thumbnails to fetch: {}", filePathsText(selected));
    const AskFor askFor = [&](FileNode file) {
        // With thumbnails skipped the resolution is 0 and needsPreview is not consulted; otherwise
        // it is the first stored size, or the second for a file that needs a preview.
        int resolution = skipThumbnails ? 0 : storedThumbnailSizes[0];
        if (!skipThumbnails && needsPreview && needsPreview(file))
            resolution = storedThumbnailSizes[1];
        return requestOf(query, file, resolution);
    };
    const auto take = [&](FileNode file, FetchWindow<Asked>& window) {
        try {
            storeMetadataOf(cache, file, window.takeOldest());
        } catch (const InterruptedException&) {
            // Has to be caught ahead of std::exception, or an interruption could pass for one
            // file's failure and the loop would go on.
            throw;
        } catch (const std::exception& e) {
            metadataLog.failure(LogLevel::warn,
                                "Failed to synchronize file metadata for " + std::string(file.path().view()), e);
            if (onFileError)
                onFileError(file, fileStageText<"Failed to fetch metadata">(), e.what());
            yieldUninterruptible();
        }
    };
    return fetchEach(selected, askFor, take, onProgress);
}

bool fetchMissingPreviews(const FileInfoQuery& query, ImageCache& cache, const FileList& missingPreviewFiles,
                          const SyncFileErrorCallback& onFileError, const StageProgress& onProgress)
{
    // Unlike in the metadata stage, each request asks for the second stored size; which files
    // deserve one was settled by whoever built the list.
    const AskFor askFor = [&](FileNode file) { return requestOf(query, file, storedThumbnailSizes[1]); };
    const auto take = [&](FileNode file, FetchWindow<Asked>& window) {
        try {
            storePreviewOf(cache, file, window.takeOldest());
        } catch (const InterruptedException&) {
            throw;
        } catch (const std::exception& e) {
            metadataLog.failure(LogLevel::warn,
                                "Failed to synchronize file preview for " + std::string(file.path().view()), e);
            if (onFileError)
                onFileError(file, fileStageText<"Failed to fetch preview">(), e.what());
        }
    };
    return fetchEach(missingPreviewFiles, askFor, take, onProgress);
}

bool handleMissingMetadata(BramoLibraryStorageFolder& target, CachedFileInfoFetcher& infoFetcher,
                           const OldFiles& oldFiles, const ModifiedFiles& modifiedFiles,
                           const NeedsPreview& needsPreview, RuntimeIDSet& missingBasicFiles,
                           const SyncFileErrorCallback& onFileError, const StageProgress& onProgress)
{
    Library& library = target.library();
    // A storage without image cache has nowhere to keep what the source sends.
    if (!target.hasImageCache()) {
        // The set is an output, so entries of an earlier run must not survive this early return
        // either.
        missingBasicFiles.clear();
        return true;
    }
    const FileInfoQuery query = [&infoFetcher](const StrongChecksum& checksum, int resolution) {
        return infoFetcher.getFileInformation(checksum, resolution);
    };
    const FileList filesWithoutData = missingFiles(library, oldFiles);
    return fetchMissingMetadata(target.imageCache(), ownInstanceSkipsThumbnails(library), query, filesWithoutData,
                                modifiedFiles, needsPreview, missingBasicFiles, onFileError, onProgress);
}

bool handleMissingPreviews(CachedFileInfoFetcher& infoFetcher, ImageCache& cache, const FileList& missingPreviewFiles,
                           const SyncFileErrorCallback& onFileError, const StageProgress& onProgress)
{
    const FileInfoQuery query = [&infoFetcher](const StrongChecksum& checksum, int resolution) {
        return infoFetcher.getFileInformation(checksum, resolution);
    };
    return fetchMissingPreviews(query, cache, missingPreviewFiles, onFileError, onProgress);
}

} // namespace quillo::sync
