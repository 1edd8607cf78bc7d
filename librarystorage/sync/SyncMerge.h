#pragma once
// The three-way merge of a pull synchronisation. Two devices that merge
// each other's HEAD pick the same side for every conflict, so that both
// merges hold the same records.
#include "librarybase/revision/LibraryRevision.h"

namespace quillo::sync {

// Whether the target's side wins the conflicts: the side whose "Date"
// header is later (one that does not parse counts as no date, the
// earliest, and is logged), on equal times the side with the larger
// revision ID.
bool targetWinsConflicts(const RevisionInfo& target, const RevisionInfo& source);

// Whether the two revisions hold the same records. Two devices that merged
// each other's HEAD at once hold two such revisions; merging them again
// would make a third, and so on at every synchronisation, so that the
// devices would never share a HEAD.
bool holdSameRecords(const LibraryRevision& target, const LibraryRevision& source);

// The source's changes since the base merged with the target's, conflicts
// going to the side targetWinsConflicts names, the merged nodes sanitised.
// The diffs are from the base to the revisions of the two heads.
LibraryRevision mergeSourceIntoTarget(const LibraryRevision& base, const RevisionDiff& sourceDiff,
                                      const RevisionDiff& targetDiff, const RevisionInfo& sourceHead,
                                      const RevisionInfo& targetHead);

} // namespace quillo::sync
