#pragma once
// Small helpers over the serialised nodes of a merge in progress.
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "filesystem/checksum/Checksum.h"
#include "librarybase/revision/NodeIDMap.h"
#include "librarybase/serialize/SerializedNode.h"

namespace quillo::sync {

// The node a list names. Throws when it is not among the merged nodes (a
// list that refers back to a node still being merged, or a broken merge).
SerializedNode& listedNode(NodeIDMap<SerializedNode>& nodes, const NodeID& id);

// The list without repeats, first occurrences kept in order; nothing when
// the list has none.
std::optional<std::vector<NodeID>> makeUnique(std::span<const NodeID> ids);

// Whether the node's "flags" (none when absent) name the flag.
bool hasFlag(const SerializedNode& node, std::string_view flag);

// The node's "checksum" when it is a strong checksum; none otherwise.
std::optional<StrongChecksum> strongChecksumOf(const SerializedNode& node);

// The strong checksums the nodes give those of `files` that are file
// records; a file they lack, or one without a strong checksum, is left out.
std::unordered_map<NodeID, StrongChecksum> fileChecksumsIn(
    std::span<const SerializedNode> nodes, const std::unordered_set<NodeID>& files);

} // namespace quillo::sync
