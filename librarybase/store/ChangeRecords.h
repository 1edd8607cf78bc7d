#pragma once
// The records a library emits when its node graph changes.
#include "librarybase/node/NodeID.h"

namespace quillo {

// A node moved to another owner: exactly one of the owners is null, as a
// node is always released before it is adopted again.
struct NodeOwnerChange {
    RuntimeNodeID oldOwner;
    RuntimeNodeID newOwner;
    RuntimeNodeID node;

    friend bool operator==(const NodeOwnerChange&, const NodeOwnerChange&) = default;
};

} // namespace quillo
