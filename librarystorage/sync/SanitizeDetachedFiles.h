#pragma once
// Files a merged catalog would list in no event or shoe-box folder although
// a side lists them in one and no side removed them: one side removed the
// container the other put them in (a twin shoe-box folder it had emptied
// by a join), or both sides added a container and the side that wins it
// lists fewer files. Each goes where both sides' merges put it alike.
#include "librarybase/revision/NodeIDMap.h"
#include "librarybase/revision/RevisionMerge.h"
#include "librarybase/serialize/SerializedNode.h"

namespace quillo::sync {

class ShoeBoxFolderIndex;

// Once all nodes are merged, `listed` naming the container of every file
// the merged containers list. A detached file joins, in this order of
// choice, a container that a side lists it in and the merge kept (or that
// container's kept twin); the kept twin of a shoe-box folder a side lists it
// in; or that container itself, kept again with only such files. Among
// equals, a container a side put the file in since the base goes first,
// then the smallest id. Paths are made unique in every list that gains
// files. Costs about the size of the containers the sides changed.
void placeDetachedFiles(
    NodeIDMap<SerializedNode>& nodes, MergeSides& sides, const NodeIDMap<NodeID>& listed, ShoeBoxFolderIndex& folders);

} // namespace quillo::sync
