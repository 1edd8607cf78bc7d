#pragma once
// The node-graph reader: serialised node records back into a library's node
// store. A record whose NodeID the library holds updates that node field by
// field (only fields whose value differs are written, each through the
// store's tracked write, so listeners see ordinary changes); any other
// record creates its node. Owned children listed by a record are first taken
// out of their previous owner's container, children a replaced container no
// longer lists lose their owner, and the shoe box's folders are merged.
//
// Records are outside data. A graph is read in two passes: every record is
// decoded, its references resolved (against the store and the records before
// it) and its owner changes worked out before the first change, so a bad
// record fails the whole graph with an exception and leaves the store as it
// was. Then the records are applied in order under the URL-map lock, with
// task switches forbidden unless the library is one no other task reaches.
//
// Shared-scope records (revisions, peers) never set the local-only fields of
// this installation: a created node keeps their initial values there, an
// existing one its own. Their paths must stay inside the library. Records of
// older schema versions never overwrite a stored field with what their
// version could not carry.
//
// Listeners of the change signals run during the second pass; they must not
// create nodes in the library being read, whose new nodes' places the first
// pass has fixed.
#include <cstddef>
#include <functional>
#include <span>

#include "core/runtime/AutoYielder.h"
#include "librarybase/node/Node.h"
#include "librarybase/node/NodeID.h"
#include "librarybase/schema/NodeData.h"
#include "librarybase/serialize/NodeGraphSerializer.h"
#include "librarybase/serialize/SerializedNode.h"

namespace quillo {

class Library;

// Maps a record's NodeID to the library's: create is true for the ID of the
// node a record defines, false for a reference.
using NodeIDRemapper = std::function<NodeID(const NodeID& id, bool create)>;

struct NodeGraphReadOptions {
    NodeIDRemapper remapper;
    // Called once per record of an older schema version, before anything
    // changes; throwing refuses the graph.
    std::function<void()> onUpgrade;
    // Called with each node a record created or updated, in record order,
    // after that record was applied.
    std::function<void(RuntimeNodeID node)> onNode;
    // Called with the last root record's node after all records were
    // applied, before the URL map is unlocked.
    std::function<void(Node<RootNodeData> root)> onFixupURLs;
    // Only for a library no other task can reach (one being loaded): both
    // passes give other tasks a turn through this yielder, which is the
    // library's private yielder while the read lasts (see
    // Library::privateYielder), so the URL-map lock of the second pass takes
    // no yield lock.
    AutoYielder* yielder = nullptr;
};

// Reads the records in either scope; returns the node of the last record of
// the node type resultType, or the null ID when there is none. Throws
// std::runtime_error with the store unchanged for any bad record. Called
// while the URL map is locked: an internal error.
RuntimeNodeID readNodeGraph(std::span<const SerializedNode> records, Library& library, NodeGraphScope scope,
                            std::size_t resultType, const NodeGraphReadOptions& options = {});

template <class T>
Node<T> readNodeGraph(std::span<const SerializedNode> records, Library& library, NodeGraphScope scope,
                      const NodeGraphReadOptions& options = {})
{
    return Node<T>(readNodeGraph(records, library, scope, nodeTypeIndex<T>, options));
}

// A revision: the shared scope, a root record required ("Root node not found.").
Node<RootNodeData> deserializeNodeGraph(std::span<const SerializedNode> records, Library& library,
                                        const NodeGraphReadOptions& options = {});

// One record, in either scope: a graph of one record. A record of another
// type than T is refused ("Expected a <kind> record: <type>").
RuntimeNodeID deserializeNode(const SerializedNode& record, Library& library, NodeGraphScope scope,
                              std::size_t type, const NodeGraphReadOptions& options = {});

template <class T>
Node<T> deserializeNode(const SerializedNode& record, Library& library, NodeGraphScope scope,
                        const NodeGraphReadOptions& options = {})
{
    return Node<T>(deserializeNode(record, library, scope, nodeTypeIndex<T>, options));
}

} // namespace quillo
