#pragma once
// Three-way merge: joins two lines of history that both start at a common
// base revision into one finalised revision whose parents are both heads.
#include <functional>
#include <unordered_map>

#include "librarybase/revision/LibraryRevision.h"
#include "librarybase/revision/NodeIDMap.h"

namespace quillo {

// Sees each merged node before it is kept, with every node finished so far;
// it may change the node and the nodes already merged.
using MergeSanitizer = std::function<void(NodeIDMap<SerializedNode>& merged, SerializedNode& node)>;

// Conflicts go to targetDiff's side when preferTarget is set (per node, the
// side with the higher schema version wins instead); so does a node both
// sides added. Parents are
// [baseDiff's id, targetDiff's id]; standard headers are added for the
// library instance of targetDiff. Walks the graph without recursion.
LibraryRevision mergeRevisions(const LibraryRevision& base, const RevisionDiff& baseDiff, const RevisionDiff& targetDiff,
                               bool preferTarget, const MergeSanitizer& sanitize = {});

// One node changed on both sides (both changes of kind modified).
SerializedNode mergeNode(const SerializedNode& node, const ChangedNode& baseChange, const ChangedNode& targetChange,
                         bool preferTarget);
SerializedNode mergeNode(const SerializedNode& node, const NodeDiff& baseDiff, const NodeDiff& targetDiff,
                         bool preferTarget);

} // namespace quillo
