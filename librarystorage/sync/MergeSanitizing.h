#pragma once
// Repairs of a three-way merged catalog on its serialised nodes: repeated
// files, clashing paths, twin shoe-box folders, taxonomy items and the trash.
#include "librarybase/revision/NodeIDMap.h"
#include "librarybase/serialize/SerializedNode.h"

namespace quillo::sync {

// The hook handed to mergeRevisions: dispatches on the node's type.
void sanitizeMergedNode(NodeIDMap<SerializedNode>& nodes, SerializedNode& node);

} // namespace quillo::sync
