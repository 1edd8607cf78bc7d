/*
 * Settles ownership in two passes: the first finds the smallest container id for each listed file,
 * the second rewrites the lists that name a file owned elsewhere. Taking the minimum makes the
 * result independent of the order in which the map yields its nodes.
 */
#include "librarystorage/sync/SanitizeFileOwners.h"

#include <vector>

namespace quillo::sync {

namespace {

bool ownsFiles(const SerializedNode& node) { return node.type == "event" || node.type == "shoeBoxFolder"; }

} // namespace

NodeIDMap<NodeID> keepEachFileInOneContainer(NodeIDMap<SerializedNode>& nodes)
{
    NodeIDMap<NodeID> owners;
    for (const auto& [id, node] : nodes) {
        if (!ownsFiles(node))
            continue;
        for (const NodeID& file : node.getField<SerializedValue::NodeList>("files")) {
            // An existing owner is left alone by try_emplace and then only lowered: a file listed
            // by containers 7, 3 and 5 ends with 3.
            const auto [owner, added] = owners.try_emplace(file, id);
            if (!added && id < owner->second)
                owner->second = id;
        }
    }
    for (auto& [id, node] : nodes) {
        if (!ownsFiles(node))
            continue;
        const auto files = node.getField<SerializedValue::NodeList>("files");
        // The lookup cannot miss, as the first pass entered each file of these same lists.
        const auto ownedHere = [&owners, &owner = id](const NodeID& file) { return owners.at(file) == owner; };
        bool lost = false;
        for (const NodeID& file : files)
            lost = lost || !ownedHere(file);
        if (!lost)
            continue;
        std::vector<NodeID> kept;
        for (const NodeID& file : files)
            if (ownedHere(file))
                kept.push_back(file);
        node.setField("files", SerializedValue(kept));
    }
    return owners;
}

} // namespace quillo::sync
