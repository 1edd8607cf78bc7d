/*
 * Helpers that the merge steps share for finding nodes, dropping repeats from ID lists and reading
 * flags and checksums. They keep no state between calls. A missing or unusable checksum comes back
 * as an empty result, while an ID without a node makes listedNode throw.
 */
#include "librarystorage/sync/SanitizeNodes.h"

#include <algorithm>
#include <stdexcept>

namespace quillo::sync {

SerializedNode& listedNode(NodeIDMap<SerializedNode>& nodes, const NodeID& id)
{
    const auto found = nodes.find(id);
    if (found == nodes.end())
        throw std::runtime_error("Merged node " + id.toString() + " is listed before it was merged.");
    return found->second;
}

std::optional<std::vector<NodeID>> makeUnique(std::span<const NodeID> ids)
{
    NodeIDSet seen;
    seen.reserve(ids.size());
    std::optional<std::vector<NodeID>> unique;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (seen.insert(ids[i]).second) {
            if (unique)
                unique->push_back(ids[i]);
        } else if (!unique) {
            // The copy starts only at the first repeat, with the i distinct IDs before it. For a,
            // b, a, c that is a, b at i = 2, and c is pushed later; a list without repeats costs
            // no copy.
            unique.emplace(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    return unique;
}

bool hasFlag(const SerializedNode& node, std::string_view flag)
{
    const auto flags = node.getField<SerializedValue::StringList>("flags", {});
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

std::optional<StrongChecksum> strongChecksumOf(const SerializedNode& node)
{
    const SerializedValue* value = node.findField("checksum");
    if (!value || value->kind() != SerializedValue::Kind::bytes)
        return std::nullopt;
    const auto& bytes = value->get<SerializedValue::Bytes>();
    StrongChecksum checksum{};
    // Checked before the copy: a longer value would be written past the end of checksum, and a
    // shorter one would leave zeros at its tail.
    if (bytes.size() != checksum.size())
        return std::nullopt;
    std::copy(bytes.begin(), bytes.end(), checksum.begin());
    return checksum;
}

std::unordered_map<NodeID, StrongChecksum> fileChecksumsIn(
    std::span<const SerializedNode> nodes, const std::unordered_set<NodeID>& files)
{
    std::unordered_map<NodeID, StrongChecksum> checksums;
    if (files.empty())
        return checksums;
    for (const SerializedNode& node : nodes) {
        if (node.type.view() != "file" || !files.contains(node.id))
            continue;
        // Should two nodes share an ID, emplace keeps the checksum of the first.
        if (const auto checksum = strongChecksumOf(node))
            checksums.emplace(node.id, *checksum);
    }
    return checksums;
}

} // namespace quillo::sync
