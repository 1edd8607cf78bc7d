#pragma once
// A photo that another device moved to another event or shoe-box folder
// without its sidecar (one made here meanwhile, which that device did not
// have) takes the sidecar along after the catalog update, as a move keeps a
// photo's family together: left behind, the sidecar would lie beside no
// photo and the photo would lose its keywords. Only a sidecar named after
// the photo ("<stem>.xmp") that still lies in the photo's former container,
// with no other media file of that stem left there, moves.
#include "librarystorage/sync/SyncRunTypes.h"

namespace quillo {
class BramoLibraryStorageFolder;
}

namespace quillo::sync {

// The number of sidecars moved. Failures of single moves are logged.
std::size_t moveStraySidecars(BramoLibraryStorageFolder& storage, const OldFiles& oldFiles);

} // namespace quillo::sync
