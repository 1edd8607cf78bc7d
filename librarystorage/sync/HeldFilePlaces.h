#pragma once
// Bytes this device holds of a file whose event or shoe-box folder has no
// folder here (one another device made, which this device does not store)
// move into a folder made for that container, so that they stay listed:
// left at their old place they would be a file no catalog names, which a
// scan takes in as a new photo.
#include "librarystorage/sync/SyncRunTypes.h"

namespace quillo {
class BramoLibraryStorageFolder;
}

namespace quillo::sync {

// The file's place in the catalog, its container given a folder first when
// it has none here; null when it can have none (a container in the trash,
// gone or referenced).
URLNode placeForHeldFile(BramoLibraryStorageFolder& storage, FileNode file);

// Moves the bytes at `held`, which can go to no place of the catalog, into
// "remotely-deleted" with an info line naming both places; where they went,
// or null when nothing lay there.
URLNode setAsideUnplacedBytes(BramoLibraryStorageFolder& storage, FileNode file, URLNode held, URLNode heldOwner);

} // namespace quillo::sync
