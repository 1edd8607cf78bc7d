#pragma once
// After a catalog update: events and shoe-box folders moved or renamed
// elsewhere are followed on disk, and the files this device lacks are listed.
#include "librarystorage/sync/SyncRunTypes.h"

namespace quillo {
class BramoLibraryStorageFolder;
class Library;
}

namespace quillo::sync {

// Recomputes which containers this device stores, moves every file whose
// URL the update changed from its old place to its new one (what lies in
// the way goes aside to a free "name (n).ext"), clears the former folders
// of containers deleted or put into the trash elsewhere, organises and
// saves. A file that cannot be moved, or whose old or new place lies
// outside the library folder and the referenced folders, is reported
// through onFileError and stays; other failures throw.
void handleChangedLibraryStructure(BramoLibraryStorageFolder& target, const OldFiles& oldFiles,
                                   const OldEvents& oldEvents, const OldShoeBoxFolders& oldShoeBoxFolders,
                                   const SyncFileErrorCallback& onFileError);

// Files whose data is not here (missing, in the trash, new or without an old
// URL) and that are not served on demand; shoe-box folders' files first.
// Gives other tasks turns while it looks at them.
FileList missingFiles(Library& library, const OldFiles& oldFiles);

// The handles of every file of the library, shoe-box folders' files first:
// a list that stays as it is while other tasks take turns and change the library.
FileList allFileHandles(Library& library);

// The URL itself when nothing exists there, else "name (n).ext" beside it.
URLNode getUnusedURL(URLNode node);

} // namespace quillo::sync
