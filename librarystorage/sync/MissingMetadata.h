#pragma once
// Metadata, thumbnails and previews of new and modified files, from the source.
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

} // namespace quillo::sync
