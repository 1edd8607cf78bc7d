#pragma once
// Three-way merge: joins two lines of history that both start at a common
// base revision into one finalised revision whose parents are both heads.
#include <functional>
#include <string_view>
#include <unordered_map>

#include "librarybase/revision/LibraryRevision.h"
#include "librarybase/revision/NodeIDMap.h"

namespace quillo {

// Sees each merged node before it is kept, with every node finished so far;
// it may change the node and the nodes already merged.
using MergeSanitizer = std::function<void(NodeIDMap<SerializedNode>& merged, SerializedNode& node)>;

// The two sides of a merge once the walk from the root is done, for a
// repair that needs to know what each side holds: the nodes a side changed,
// as each side has them, and more nodes merged on request.
class MergeSides {
public:
    // A node as the base and the two sides hold it, base diff's side first;
    // null where the base lacks it or that side removed it or never had it.
    using Visit =
        std::function<void(const SerializedNode* base, const SerializedNode* first, const SerializedNode* second)>;

    virtual ~MergeSides() = default;
    virtual const NodeID& rootID() const = 0;
    // Each node that either side added, removed or modified, whose type
    // `wanted` accepts, once.
    virtual void forEachChanged(const std::function<bool(std::string_view type)>& wanted, const Visit& visit) const = 0;
    // Whether a side removed the node, which the base holds.
    virtual bool removedByASide(const NodeID& id) const = 0;
    // The node merged as the walk merges it (the other side's version when
    // one side removed it), not yet kept. Throws for a node neither side has.
    virtual SerializedNode merge(const NodeID& id) const = 0;
    // Keeps the node, after every node it references that is not merged yet
    // (merged, sanitised and kept as the walk does); returns the kept node.
    virtual SerializedNode& keep(SerializedNode node) = 0;
};

// Sees the merged nodes and both sides once the root is merged; may change
// the merged nodes and keep more. What the root does not reach is dropped.
using MergeCompletion = std::function<void(NodeIDMap<SerializedNode>& merged, MergeSides& sides)>;

// Conflicts go to targetDiff's side when preferTarget is set (per node, the
// side with the higher schema version wins instead); so does a node both
// sides added. Parents are
// [baseDiff's id, targetDiff's id]; standard headers are added for the
// library instance of targetDiff. Walks the graph without recursion.
LibraryRevision mergeRevisions(const LibraryRevision& base, const RevisionDiff& baseDiff, const RevisionDiff& targetDiff,
                               bool preferTarget, const MergeSanitizer& sanitize = {},
                               const MergeCompletion& complete = {});

// One node changed on both sides (both changes of kind modified).
SerializedNode mergeNode(const SerializedNode& node, const ChangedNode& baseChange, const ChangedNode& targetChange,
                         bool preferTarget);
SerializedNode mergeNode(const SerializedNode& node, const NodeDiff& baseDiff, const NodeDiff& targetDiff,
                         bool preferTarget);

} // namespace quillo
