#pragma once
// The per-type writers of the node-graph serialiser, in a form the walk can
// use without templates over the node types: per type and scope the record
// header and the written fields in name order, each with its conversion.
// The tables are generated from the schema tables (NodeGraphWriterTables.h)
// in one source file per group of node types.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "librarybase/node/NodeID.h"
#include "librarybase/node/Text.h"
#include "librarybase/serialize/NodeGraphSerializer.h"
#include "librarybase/serialize/SerializedValue.h"

namespace quillo {

// A copy of one node's data record, taken when its writer starts.
class NodeDataCopy {
public:
    virtual ~NodeDataCopy() = default;
    virtual const void* data() const noexcept = 0;
};

// A node a node-valued field refers to.
struct NodeTarget {
    NodeID id;
    RuntimeNodeID node;
};

// One written field of a node type.
struct FieldWriter {
    Text name;
    // Null for a required field: then the field is always written.
    bool (*atDefault)(const void* data) = nullptr;
    // Plain fields: the value.
    SerializedValue (*convert)(const void* data) = nullptr;
    // Node-valued fields: the nodes in the order they are written (sets by
    // NodeID, lists in list order); none for a null handle.
    void (*targets)(const void* data, std::vector<NodeTarget>& out) = nullptr;
    // A single handle gives node or null_; a container gives nodeList.
    bool singleNode = false;

    bool nodeValued() const noexcept { return targets != nullptr; }
};

// The writer of one node type in one scope.
struct NodeTypeWriter {
    Text type;
    std::int32_t version = 1;
    std::span<const FieldWriter> fields; // ascending byte order of the names
    std::unique_ptr<NodeDataCopy> (*copyData)(RuntimeNodeID node) = nullptr;
};

// The writers of a group of node types: indexed by type index, null for
// types outside the group. One function per group and scope.
using NodeTypeWriterTable = std::array<const NodeTypeWriter*, nodeTypeCount>;

void addLibraryNodeWriters(NodeGraphScope scope, NodeTypeWriterTable& table);
void addMediaNodeWriters(NodeGraphScope scope, NodeTypeWriterTable& table);
void addOrganisationNodeWriters(NodeGraphScope scope, NodeTypeWriterTable& table);

// Every writer of a scope; null for the types that are never written.
const NodeTypeWriterTable& nodeTypeWriters(NodeGraphScope scope);

} // namespace quillo
