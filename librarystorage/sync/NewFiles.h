#pragma once
// The files stage: files this device lacks are found among local duplicates,
// fetched from the source, or marked missing.
#include "librarystorage/sync/SyncRunTypes.h"

namespace quillo {
class BramoLibraryStorageFolder;
}

namespace quillo::sync {

class CachedFileInfoFetcher;

// False only when the progress report asked to cancel.
bool handleNewFiles(BramoLibraryStorageFolder& target, const registry::PeerAPIGetter& source,
                    const NodeID& sourceInstance, CachedFileInfoFetcher& infoFetcher, const OldFiles& oldFiles,
                    const FileList& missingFiles, bool transferFiles, const SyncFileErrorCallback& onFileError,
                    const StageProgress& onProgress);

} // namespace quillo::sync
