#pragma once
// Diff, patch and combine of whole revisions and of single nodes. Pure
// functions: arguments are only read. Revision diff and patch let other
// tasks run between nodes; sorting, ordering and hashing run on the worker pool.
#include <optional>
#include <vector>

#include "librarybase/revision/LibraryRevision.h"

namespace quillo {

// The change of one node from a to b (same id), none when they are equal
// (schema version included).
std::optional<ChangedNode> changedNode(const SerializedNode& a, const SerializedNode& b);

// The changes from base to target: info is target's, baseRevision base's id.
RevisionDiff diffRevisions(const LibraryRevision& base, const LibraryRevision& target);
// The changes of one node (same id on both sides); fields in b's order,
// removed names sorted.
NodeDiff diffNodes(const SerializedNode& a, const SerializedNode& b);

// The finalised target of a diff. Throws "Applying diff to wrong base
// revision." when the diff names another base, "Changed node not present in
// base revision." for a modified node the base lacks, and the failures of
// value patches and finalisation.
LibraryRevision patchRevision(const LibraryRevision& base, const RevisionDiff& diff);
// An added node whole, or a modified base node patched; base may be null.
SerializedNode patchNode(const SerializedNode* base, const ChangedNode& change);
// Fields sorted by name. Throws "New field, but no full new value." for a
// script aimed at a field the node lacks.
SerializedNode patchNode(const SerializedNode& node, const NodeDiff& diff);

// One diff from first's base to second's target. Throws "Applying diff to
// wrong base revision." unless second starts where first ends.
RevisionDiff combineDiffs(const RevisionDiff& first, const RevisionDiff& second);
NodeDiff combineNodeDiffs(const NodeDiff& first, const NodeDiff& second);

// Ascending NodeID byte order, on the worker pool.
void sortByID(std::vector<ChangedNode>& changes);

} // namespace quillo
