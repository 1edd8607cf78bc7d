#pragma once
// The revision where the source's history meets the target's.
#include "librarybase/revision/RevisionID.h"

namespace quillo {
class LibraryRevStorage;
}

namespace quillo::sync {

// The first revision on the source HEAD's first-parent line (the source
// HEAD included) that the target HEAD is or descends from; all zero for an
// empty target. Throws "Synchronization source has no common base
// revision", "Source revision not available locally" and "Source history
// revision not available locally". Both walks are iterative and visit each
// stored revision at most once.
RevisionID getMergeBase(const LibraryRevStorage& revisions, const RevisionID& targetHead, const RevisionID& sourceHead);

} // namespace quillo::sync
