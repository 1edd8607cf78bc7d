#pragma once
// Hash maps keyed by NodeID for the revision algorithms. The key hash mixes
// all 16 bytes, so ids from outside that share most of their bytes still
// spread over the buckets.
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "librarybase/node/NodeID.h"

namespace quillo {

struct NodeIDKeyHash {
    std::size_t operator()(const NodeID& id) const noexcept
    {
        std::uint64_t h = id.id.ldata(0) * 0x9E3779B97F4A7C15ull;
        h ^= (id.id.ldata(1) + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
        h ^= h >> 31;
        return static_cast<std::size_t>(h * 0xBF58476D1CE4E5B9ull);
    }
};

template <class V>
using NodeIDMap = std::unordered_map<NodeID, V, NodeIDKeyHash>;
using NodeIDSet = std::unordered_set<NodeID, NodeIDKeyHash>;

} // namespace quillo
