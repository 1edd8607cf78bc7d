#pragma once
// Hash maps keyed by NodeID for the revision algorithms.
#include <unordered_map>
#include <unordered_set>

#include "librarybase/node/NodeID.h"

namespace quillo {

template <class V>
using NodeIDMap = std::unordered_map<NodeID, V>;
using NodeIDSet = std::unordered_set<NodeID>;

} // namespace quillo
