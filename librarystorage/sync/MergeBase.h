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

// Whether `ancestor` is `descendant` or reachable from it through any of
// the parents stored here (a merge elsewhere may hold this device's HEAD as
// its second parent). Visits each stored revision at most once.
bool descendsFrom(const LibraryRevStorage& revisions, const RevisionID& descendant, const RevisionID& ancestor);

} // namespace quillo::sync
