#pragma once
// Files that more than one event or shoe-box folder of a merged catalog
// lists, as when each side moved a file into a container of its own: each
// stays only in the container with the smallest node ID, so that both
// sides' merges keep it in the same one.
#include "librarybase/revision/NodeIDMap.h"
#include "librarybase/serialize/SerializedNode.h"

namespace quillo::sync {

// One pass over the merged nodes, once all are merged; writes only the
// lists that lose a file. Returns the container each listed file stays in.
NodeIDMap<NodeID> keepEachFileInOneContainer(NodeIDMap<SerializedNode>& nodes);

} // namespace quillo::sync
