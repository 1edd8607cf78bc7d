#include "librarystorage/sync/NewFiles.h"

namespace quillo::sync {

bool handleNewFiles(BramoLibraryStorageFolder&, const registry::PeerAPIGetter&, const NodeID&,
                    CachedFileInfoFetcher&, const OldFiles&, const FileList&, bool, const SyncFileErrorCallback&,
                    const StageProgress&)
{
    return true;
}

} // namespace quillo::sync
