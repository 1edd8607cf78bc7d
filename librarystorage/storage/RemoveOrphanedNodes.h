#pragma once
// After a load: references to nodes that no container owns are removed,
// walking the graph from the root once. The orphans stay in the store.
#include "librarybase/store/Library.h"

namespace quillo {

void removeOrphanedNodes(Node<RootNodeData> root);

} // namespace quillo
