#pragma once
// Metadata, thumbnails and previews of new and modified files, from the source.
#include <cstddef>
#include <functional>

#include "librarybase/peer/PeerRecords.h"
#include "librarystorage/sync/SyncRunTypes.h"

namespace quillo {
class BramoLibraryStorageFolder;
class ImageCache;
}

namespace quillo::sync {

class CachedFileInfoFetcher;

// False only when the progress report asked to cancel.
bool handleMissingMetadata(BramoLibraryStorageFolder& target, CachedFileInfoFetcher& infoFetcher,
                           const OldFiles& oldFiles, const ModifiedFiles& modifiedFiles,
                           const NeedsPreview& needsPreview, RuntimeIDSet& missingBasicFiles,
                           const SyncFileErrorCallback& onFileError, const StageProgress& onProgress);
bool handleMissingPreviews(CachedFileInfoFetcher& infoFetcher, ImageCache& cache, const FileList& missingPreviewFiles,
                           const SyncFileErrorCallback& onFileError, const StageProgress& onProgress);

// Requests to the source in flight at once in both stages; over REST each
// takes a connection, and the HTTP client keeps four idle ones per peer, so
// more would make new connections all along. Outcomes are still handled and
// reported file by file, in list order.
constexpr std::size_t requestsInFlight = 4;

// The source's information on a content, with thumbnails up to the resolution.
using FileInfoQuery = std::function<FileInformation(const StrongChecksum& checksum, int thumbnailResolution)>;

// The metadata stage over files that lack their data here (in the order
// given), asking through the query; skipThumbnails as the library's own
// instance says.
bool fetchMissingMetadata(ImageCache& cache, bool skipThumbnails, const FileInfoQuery& query,
                          const FileList& filesWithoutData, const ModifiedFiles& modifiedFiles,
                          const NeedsPreview& needsPreview, RuntimeIDSet& missingBasicFiles,
                          const SyncFileErrorCallback& onFileError, const StageProgress& onProgress);
bool fetchMissingPreviews(const FileInfoQuery& query, ImageCache& cache, const FileList& missingPreviewFiles,
                          const SyncFileErrorCallback& onFileError, const StageProgress& onProgress);

} // namespace quillo::sync
