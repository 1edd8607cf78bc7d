#pragma once
// The moves a pull synchronisation owes the disk between saving its merged
// catalog and following it on disk (handleChangedLibraryStructure): a file
// the merge gave another place still lies at its old one meanwhile, where
// the catalog may put another file. So the moves are written durably to
// ".quillo-pending-moves" in the library folder before the merged catalog
// is saved, and the record goes once the files were moved. A
// synchronisation cut short in between leaves it; the next load or
// synchronisation of the library moves each file that still lies at its
// old place, with the content it had there, to the place the catalog gives
// it now (what lies in the way goes aside to a free "name (n).ext").
//
// The record: a line "pending moves", then one line per file
// "move-in NODEID CHECKSUM CONTAINERID PATH", the checksum in hex and the
// old place as an encoded path below the folder of the event or shoe-box
// folder that held it, so that the place follows that folder when the
// organiser moves it. Where no such container held it: "move NODEID
// CHECKSUM PATH", the path below the library folder, or "move-referenced
// NODEID CHECKSUM URL" for a place in a referenced folder. It is read as
// outside data: its size is bounded, a damaged line (also one whose place
// has no native form) is skipped, places outside the library's folders are
// refused, only the first line naming a file is taken, and each place is
// hashed at most once per pass. A file whose bytes lie neither at the old
// place nor at its place in the catalog is marked missing, also when its
// move failed.
#include <cstddef>
#include <string_view>

#include "librarystorage/sync/SyncRunTypes.h"

namespace quillo {
class BramoLibraryStorageFolder;
}

namespace quillo::sync {

inline constexpr std::string_view pendingMovesName = ".quillo-pending-moves";

// Writes the record of the files whose place in the catalog now differs
// from their place before the update; none when no file moves.
void recordPendingMoves(BramoLibraryStorageFolder& target, const OldFiles& oldFiles);

// Removes the record durably: the moves are done.
void clearPendingMoves(BramoLibraryStorageFolder& target);

// Makes the moves a record left names and removes it; the number of files
// moved. An event's or shoe-box folder's folder that a pass cut short moved
// without the catalog is taken at its new place first, since the old places
// are given below those folders. Failures of single moves are logged and
// leave those files.
std::size_t finishPendingMoves(BramoLibraryStorageFolder& target);

} // namespace quillo::sync
