#include "librarystorage/sync/MissingMetadata.h"

namespace quillo::sync {

bool handleMissingMetadata(BramoLibraryStorageFolder&, CachedFileInfoFetcher&, const OldFiles&, const ModifiedFiles&,
                           const NeedsPreview&, RuntimeIDSet& missingBasicFiles, const SyncFileErrorCallback&,
                           const StageProgress&)
{
    missingBasicFiles.clear();
    return true;
}

bool handleMissingPreviews(CachedFileInfoFetcher&, ImageCache&, const FileList&, const SyncFileErrorCallback&,
                           const StageProgress&)
{
    return true;
}

} // namespace quillo::sync
