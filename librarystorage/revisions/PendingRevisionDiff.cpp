/*
 * Compares two library revisions by node id: base nodes go into an index, target nodes are looked
 * up there and taken out, and what is left over counts as removed.
 */
#include "librarystorage/revisions/PendingRevisionDiff.h"
#include <stdexcept>
#include <unordered_map>
namespace quillo {
RevisionDiff diff(const LibraryRevision& base, const LibraryRevision& target)
{
    RevisionDiff result;
    result.info = target.info;
    result.baseRevision = base.info.hash;
    std::unordered_map<NodeID, const SerializedNode*> old;
    for (const auto& node : base.nodes)
        old[node.id] = &node;
    for (const auto& node : target.nodes) {
        auto found = old.find(node.id);
        if (found == old.end()) {
            result.nodes.push_back(ChangedNode(node));
            continue;
        }
        // A changed node is stored whole, just like an added one, not as a field-by-field diff.
        if (!(found->second->fields == node.fields) || found->second->version_ != node.version_)
            result.nodes.push_back(ChangedNode(node));
        old.erase(found);
    }
    // Leftover ids come out in no fixed order.
    for (const auto& [id, node] : old)
        result.nodes.push_back(ChangedNode(id));
    return result;
}
LibraryRevision patch(const LibraryRevision&, const RevisionDiff&) { throw std::runtime_error("patch pending"); }
RevisionDiff combine(const RevisionDiff&, const RevisionDiff&) { throw std::runtime_error("combine pending"); }
}
