#pragma once
// A revision a reader accepted, cut into the pieces of a streamed reply at a
// few slice sizes: joined, they must be the whole form's bytes, and each
// slice as long as it measured, else the harness aborts.
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "librarybase/revision/RevisionWirePieces.h"

namespace quillo::fuzz {

inline void checkRevisionPieces(const LibraryRevision& revision, RevisionWireForm form, std::string_view whole)
{
    const auto shared = std::make_shared<const LibraryRevision>(revision);
    for (const std::size_t nodesPerSlice : {std::size_t{1}, std::size_t{3}, std::size_t{1024}}) {
        const RevisionWirePieces pieces(shared, form, nodesPerSlice);
        std::string slices;
        for (std::size_t i = 0; i < pieces.sliceCount(); ++i) {
            const std::size_t before = slices.size();
            pieces.appendSlice(slices, i);
            if (slices.size() - before != pieces.sliceLength(i))
                std::abort();
        }
        if (pieces.head(slices.size()) + slices + std::string(pieces.tail()) != whole)
            std::abort();
    }
}

} // namespace quillo::fuzz
