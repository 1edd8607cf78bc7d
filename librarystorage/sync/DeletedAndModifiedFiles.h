#pragma once
// After a catalog update: files deleted elsewhere are set aside in
// "remotely-deleted", files whose content changed are collected, and a
// version of such a file made here is set aside there too.
#include "librarystorage/sync/SetAside.h"
#include "librarystorage/sync/SyncRunTypes.h"

namespace quillo {
class BramoLibraryStorageFolder;
}

namespace quillo::sync {

// A file another device removed or put into its trash, or whose event it
// put into the trash, has its bytes set aside in "remotely-deleted" with an
// info line naming both places, and is listed missing here (one whose event
// went into the trash leaves the catalog). Its sidecars that stay in the
// library stay in place, and a copy of each goes beside it.
void handleDeletedFiles(BramoLibraryStorageFolder& target, const OldFiles& oldFiles,
                        const SyncFileErrorCallback& onFileError);
// A file changed elsewhere whose bytes here are neither its merge base's
// content (OldFileInfo::baseChecksum, else its checksum before the update)
// nor its new content is moved to "remotely-deleted" with a warning that
// names it; an unchanged one stays until its new content replaces it. One
// whose bytes here are its new content already (a merge went back to the
// version here) stays present and is not collected.
void handleModifiedFiles(BramoLibraryStorageFolder& target, const OldFiles& oldFiles, ModifiedFiles& modifiedFiles);
// Whether the file's content changed elsewhere: it had a place here and
// another checksum.
bool changedElsewhere(FileNode file, const OldFileInfo& old);

// Whether a file, event, shoe-box folder or the shoe box still hangs below
// its library's root through its owners.
bool ownedByRootNode(RuntimeNodeID node);

} // namespace quillo::sync
