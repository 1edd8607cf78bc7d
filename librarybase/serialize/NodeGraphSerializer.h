#pragma once
// The node-graph serialiser: turns the part of a library's node graph that
// hangs from one top node into SerializedNode records, depth first in
// post-order (every node a node's written fields reach comes before it, each
// node once per run). Node sets are followed in ascending NodeID order, the
// root's import list in list order, fields in ascending byte order of their
// names. A node met again while its record is still being built ends the run
// with "Cyclic node dependency detected.".
//
// The walk keeps its own stack, so arbitrarily deep chains (nested keywords,
// groups, collections) need no task stack. Runs happen on the thread that
// owns the library; they yield the task whenever the count of visited nodes
// reaches a multiple of 64, and in the local scope also after a record when
// more than 1 ms has passed since the last yield.
#include <cstdint>
#include <vector>

#include "librarybase/node/Node.h"
#include "librarybase/node/NodeID.h"
#include "librarybase/node/NodeTypes.h"
#include "librarybase/serialize/SerializedNode.h"

namespace quillo {

// shared: the form that all instances of a library share (revisions, peers).
// local: the form of this installation's catalog files, which adds the
// local-only fields.
enum class NodeGraphScope : std::uint8_t {
    shared = 0,
    local = 1,
};

// Receives the records of a run, one at a time. A record's field array lies
// in the run's allocator; the record (and copies of it) keep that memory
// alive, so a sink may keep records or write them out within put.
class SerializedNodeSink {
public:
    virtual void put(SerializedNode record) = 0;

protected:
    ~SerializedNodeSink() = default;
};

// The sink of a catalog file: writes each record as it arrives.
class CatalogNodeSink : public SerializedNodeSink {
protected:
    ~CatalogNodeSink() = default;
};

// Shared scope from the library's root: appends the records to `records`
// (a caller may reserve room in advance). Records put before a failure stay.
void serializeNodeGraph(std::vector<SerializedNode>& records, Node<RootNodeData> root);

// Local scope: the library catalog (from the root), an event catalog and a
// shoe-box-folder catalog.
void serializeNodeGraph(CatalogNodeSink& sink, Node<RootNodeData> root);
void serializeNodeGraph(CatalogNodeSink& sink, Node<EventNodeData> event);
void serializeNodeGraph(CatalogNodeSink& sink, Node<ShoeBoxFolderNodeData> folder);

// Whether nodes of the type have records in the scope.
bool hasNodeRecords(NodeGraphScope scope, std::size_t nodeType);

// One node's record in either scope, without the records of the nodes it
// reaches: those are appended to `reached` (when given) in the order the
// record names them. The record is the one a run would write for the node.
// A null node or one of a type without a writer is an internal error.
SerializedNode serializeNodeRecord(NodeGraphScope scope, RuntimeNodeID node,
                                   std::vector<RuntimeNodeID>* reached = nullptr);

// A run of either scope from any node of a type that has a writer (all but
// file families, file relations and edited files). A null node or one of
// another type is an internal error.
template <NodeGraphScope Scope>
void serializeNodeGraphFrom(SerializedNodeSink& sink, RuntimeNodeID top);

extern template void serializeNodeGraphFrom<NodeGraphScope::shared>(SerializedNodeSink&, RuntimeNodeID);
extern template void serializeNodeGraphFrom<NodeGraphScope::local>(SerializedNodeSink&, RuntimeNodeID);

} // namespace quillo
