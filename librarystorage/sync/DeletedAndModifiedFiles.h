#pragma once
// After a catalog update: files deleted elsewhere are set aside in
// "remotely-deleted", files whose content changed are collected.
#include "librarystorage/sync/SyncRunTypes.h"

namespace quillo {
class BramoLibraryStorageFolder;
}

namespace quillo::sync {

void handleDeletedFiles(BramoLibraryStorageFolder& target, const OldFiles& oldFiles,
                        const SyncFileErrorCallback& onFileError);
void handleModifiedFiles(BramoLibraryStorageFolder& target, const OldFiles& oldFiles, ModifiedFiles& modifiedFiles);

} // namespace quillo::sync
