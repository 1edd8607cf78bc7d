#pragma once
// What an import cut off by a kill or a power loss left in the library
// folder, settled at load by the library's import journal (ImportJournal.h).
// A file the import placed that the catalog does not list is removed when
// its source still holds the same bytes, else it becomes a file of the
// catalog. A shoe-box folder made for the import that the catalog lost is
// made again where its folder is, so that the import run again fills it. A listed file still being imported is finished when its
// copy is in place, and leaves the catalog when none arrived. The import's
// temporaries go. Nothing at a place the catalog gives to another file, and
// nothing at a place the journal does not name, is touched. The journal goes
// too when the catalog was not changed; else it stays until the changes are
// saved (the next import then starts it afresh, or the next load finds
// nothing left to do), and also when a file failed to settle. A line that
// cannot be read is passed over and counted, and the rest are settled; each
// file is settled once, by its first line.
#include <cstddef>

namespace quillo {

class BramoLibraryStorageFolder;

struct InterruptedImports {
    std::size_t adopted = 0;  // copies taken into the catalog
    std::size_t finished = 0; // listed files whose copy was in place
    std::size_t dropped = 0;  // listed files whose copy never arrived
    std::size_t removed = 0;  // copies whose source still holds the same bytes
    std::size_t temporaries = 0;
    std::size_t folders = 0; // shoe-box folders of imports made again
    std::size_t damaged = 0; // journal lines not read or not settled

    bool operator==(const InterruptedImports&) const = default;
};

// Runs on the event loop after the catalog is loaded, before anything else
// places files in the library folder.
InterruptedImports recoverInterruptedImports(BramoLibraryStorageFolder& storage);

} // namespace quillo
