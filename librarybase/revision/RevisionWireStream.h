#pragma once
// A revision's peer form read as it is encoded: its node slices are encoded
// on the worker pool, a few ahead of the reader (and the longest at once), so
// no buffer ever holds the whole form. The BSON form's slice lengths are
// first counted (on the pool, without encoding) because the document begins
// with its length. Loop thread only; reads run in a task. Dropping the reader
// mid-way is fine: slices still being encoded are dropped when done.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "librarybase/revision/RevisionWirePieces.h"

namespace quillo {

struct RevisionWireBody {
    // Known for BSON; JSON is sent without one.
    std::optional<std::uint64_t> length;
    // Reads the next piece into "data" (at most "size" bytes); 0 at the end.
    std::function<std::size_t(char* data, std::size_t size)> read;
};

// About 200 KB of either form for typical nodes.
inline constexpr std::size_t revisionWireSliceNodes = 1024;

// "lead" goes before the form's bytes (a body's type byte, say) and counts in
// the length. Counting BSON waits for the pool; its failures throw here.
RevisionWireBody revisionWireBody(std::shared_ptr<const LibraryRevision> revision, RevisionWireForm form,
                                  std::string lead = {}, std::size_t nodesPerSlice = revisionWireSliceNodes);

} // namespace quillo
