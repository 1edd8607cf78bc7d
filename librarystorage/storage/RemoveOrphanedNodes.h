#pragma once
// After a load: references to nodes that no container owns are removed,
// walking the graph from the root once. The orphans stay in the store.
#include "core/runtime/AutoYielder.h"
#include "librarybase/store/Library.h"

namespace quillo {

// A yielder gives other tasks a turn between nodes; only for a library no
// other task can reach (one being loaded).
void removeOrphanedNodes(Node<RootNodeData> root, AutoYielder* yielder = nullptr);

} // namespace quillo
