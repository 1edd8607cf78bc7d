#include "librarystorage/sync/DeletedAndModifiedFiles.h"

namespace quillo::sync {

void handleDeletedFiles(BramoLibraryStorageFolder&, const OldFiles&, const SyncFileErrorCallback&) {}

void handleModifiedFiles(BramoLibraryStorageFolder&, const OldFiles&, ModifiedFiles&) {}

} // namespace quillo::sync
