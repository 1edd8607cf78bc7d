#pragma once
// The numbers shown for a library: how many visible media files it holds and
// how many bytes its files take. The walk yields every 1000 visible files.
#include <cstdint>
#include <functional>
#include "librarybase/schema/NodeData.h"

namespace quillo {
class Library;
}

namespace quillo::registry {

struct LibraryStats {
    std::int64_t numberOfImages = 0;
    std::int64_t size = 0;
    bool operator==(const LibraryStats&) const = default;
};

struct LibraryStatsSources {
    // The size of a file that is not missing, from its cached metadata.
    std::function<std::int64_t(Node<FileNodeData>)> fileSize;
    // Whether the library is still open; asked after every yield.
    std::function<bool()> libraryOpen;
};

// Shoe-box folders first, then events. Throws "Library is no longer open"
// when the library closed during a yield.
LibraryStats computeLibraryStats(Library& library, const LibraryStatsSources& sources);

// Runs the walk into "record": the numbers change only when it succeeds; a
// failure is logged as "Failed to update library stats: %s".
void updateLibraryStats(LibraryStats& record, const std::function<LibraryStats()>& walk);

} // namespace quillo::registry
