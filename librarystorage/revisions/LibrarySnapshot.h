#pragma once
// The shared graph of a library as the records of a revision.
#include <vector>

#include "librarybase/node/Node.h"
#include "librarybase/serialize/SerializedNode.h"

namespace quillo {

// The records of a shared-scope run from the root, room for them reserved
// up front so that no growth moves them on the loop. Yields as the run does.
std::vector<SerializedNode> snapshotRecords(Node<RootNodeData> root);

} // namespace quillo
