/*
 * Builds nodes and revisions in a few words, so that tests can state content without filling
 * records by hand. rid() pads its number with zeros to 25 digits after a leading 1, so rid(9)
 * sorts before rid(10). makeRevision() only stores what it is given; finalized() then sets the
 * order and the id.
 */
#pragma once
// Small builders of serialised nodes and revisions for the revision tests.
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "librarybase/revision/LibraryRevision.h"

namespace quillo::test {

// NodeIDs whose order follows n; none is the empty id.
inline NodeID rid(int n) { return NodeID::fromString(fmt::format("1{:025d}", n)); }

inline SerializedNode makeNode(std::string type, NodeID id, std::vector<SerializedNodeField> fields, int version = 1)
{
    SerializedNode node;
    node.type = Text(type);
    node.version_ = version;
    node.id = id;
    // The fields keep the order given here; nothing sorts them or checks for repeated names, which
    // some tests rely on.
    node.fields = SharedArray<SerializedNodeField>(std::move(fields));
    return node;
}

inline SerializedValue nodeList(std::vector<NodeID> ids) { return SerializedValue(ids); }

inline std::vector<Text> texts(std::initializer_list<const char*> items)
{
    std::vector<Text> out;
    for (const char* item : items)
        out.emplace_back(item);
    return out;
}

inline LibraryRevision makeRevision(std::vector<SerializedNode> nodes, std::vector<RevisionHeader> headers = {},
                                    std::vector<RevisionID> parents = {})
{
    // The id stays unset until finalize runs.
    LibraryRevision revision;
    revision.info.headers = SharedArray<RevisionHeader>(std::move(headers));
    revision.info.parents = SharedArray<RevisionID>(std::move(parents));
    revision.nodes = SharedArray<SerializedNode>(std::move(nodes));
    return revision;
}

// Finalised with the last node as root.
inline LibraryRevision finalized(LibraryRevision revision)
{
    // Needs at least one node. The id is copied first because finalize reorders the list.
    const NodeID root = revision.nodes[revision.nodes.size() - 1].id;
    revision.finalize(root);
    return revision;
}

// Ids in stored order, repeats included.
inline std::vector<NodeID> idsOf(const LibraryRevision& revision)
{
    std::vector<NodeID> ids;
    for (const SerializedNode& node : revision.nodes)
        ids.push_back(node.id);
    return ids;
}

} // namespace quillo::test
