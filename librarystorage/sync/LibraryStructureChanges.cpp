#include "librarystorage/sync/LibraryStructureChanges.h"

namespace quillo::sync {

void handleChangedLibraryStructure(BramoLibraryStorageFolder&, const OldFiles&, const OldEvents&,
                                   const OldShoeBoxFolders&, const SyncFileErrorCallback&)
{
}

FileList missingFiles(Library&, const OldFiles&) { return {}; }

URLNode getUnusedURL(URLNode node) { return node; }

} // namespace quillo::sync
