#pragma once
// The first pass of a graph read: every record decoded into a node data
// record, its node found or planned (a node a record creates gets the
// RuntimeNodeID the store will give it), and the owner changes of the whole
// graph worked out on an overlay of the store's owners, so that conflicts
// are refused before anything changes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "base/url/URL.h"
#include "filesystem/url/URLNode.h"
#include "librarybase/deserialize/NodeGraphDeserializer.h"
#include "librarybase/deserialize/ValueDecoding.h"
#include "librarybase/node/NodeID.h"
#include "librarybase/node/NodeTypes.h"
#include "librarybase/node/Text.h"
#include "librarybase/store/Library.h"

namespace quillo {

namespace graphreader {

class GraphPlan;

// A checked URL text and the field it goes into once the record is applied.
struct DeferredURL {
    URLNode* destination = nullptr;
    URL url;
};

// One decoded record, waiting to be applied.
class PlannedRecord {
public:
    virtual ~PlannedRecord() = default;
    // The node data as the record gives it.
    virtual const void* data() const noexcept = 0;
    // Works the record's owner changes into the plan; throws for a child
    // that cannot change its owner.
    virtual void planOwners(GraphPlan& plan) = 0;
    // Makes the record's changes; returns its node. idsReserved: the
    // library holds the plan's IDs as reservations (GraphPlan::reserveNewNodes).
    virtual RuntimeNodeID apply(Library& library, bool idsReserved) = 0;

    RuntimeNodeID node;
};

// The reader of one node type in one scope.
struct NodeTypeReader {
    std::string_view type;
    std::unique_ptr<PlannedRecord> (*decode)(const SerializedNode& record, GraphPlan& plan) = nullptr;
    // Whether the node data holds the child in an owning single-node field.
    bool (*holdsSingleChild)(const void* data, RuntimeNodeID child) = nullptr;
};

using NodeTypeReaderTable = std::array<const NodeTypeReader*, nodeTypeCount>;

// One source per group of node types, to keep each compile small.
void addSharedRootNodeReader(NodeTypeReaderTable& table);
void addLocalRootNodeReader(NodeTypeReaderTable& table);
void addLibraryNodeReaders(NodeGraphScope scope, NodeTypeReaderTable& table);
void addEventsNodeReaders(NodeGraphScope scope, NodeTypeReaderTable& table);
void addShoeBoxNodeReaders(NodeGraphScope scope, NodeTypeReaderTable& table);
void addCollectionsNodeReaders(NodeGraphScope scope, NodeTypeReaderTable& table);
void addExportsNodeReaders(NodeGraphScope scope, NodeTypeReaderTable& table);

// Every reader of a scope, by type index.
const NodeTypeReaderTable& nodeTypeReaders(NodeGraphScope scope);

class GraphPlan final : public ValueDecodingContext {
public:
    GraphPlan(Library& library, NodeGraphScope scope, const NodeGraphReadOptions& options);

    // Room for the plans of the records, counted per node type (by type
    // index), so that a large graph's first pass never stops to grow its
    // maps and arrays.
    void reserve(const std::array<std::size_t, nodeTypeCount>& recordsPerType);

    // Slots, id-map and URL-map entries for every node the plan creates,
    // taken before the second pass. A library no other task reaches whose
    // id map is empty takes the plan's id map as its own: each node's ID is
    // entered once.
    void reserveNewNodes();
    // Whether reserveNewNodes handed the plan's id map to the library.
    bool idsReserved() const { return m_idsReserved; }

    Library& library() const { return m_library; }
    NodeGraphScope scope() const { return m_scope; }
    const NodeGraphReadOptions& options() const { return m_options; }

    // ---- decoding ----------------------------------------------------------

    RuntimeNodeID resolveReference(const NodeID& id) const override;
    void deferURL(URLNode& destination, URL url) override;
    NodePathOrigin pathOrigin() const override;
    // The URLs deferred since the last call.
    std::vector<DeferredURL> takeDeferredURLs();

    // The node a record of the type defines: the library's or an earlier
    // record's (create false) or a new one (create true). Throws when the ID
    // names a node of another type.
    struct Target {
        RuntimeNodeID node;
        NodeID id;
        bool create = false;
    };
    Target target(const NodeID& storedID, std::uint16_t typeIndex);
    // A node the apply pass will create under a new ID.
    RuntimeNodeID planNewNode(std::uint16_t typeIndex);

    // The data a node has at this point of the plan: the last record's
    // for it, else the store's.
    const void* currentData(RuntimeNodeID node) const;
    void setCurrentData(RuntimeNodeID node, const void* data);

    // ---- owners ------------------------------------------------------------

    RuntimeNodeID ownerOf(RuntimeNodeID node) const;
    void setOwner(RuntimeNodeID node, RuntimeNodeID owner);
    // Takes the child from its owner's container, ready for a new owner;
    // refuses a child its owner holds in a single-node field.
    void detachFromOtherOwner(RuntimeNodeID child, RuntimeNodeID newOwner);
    // Makes the node the child's owner; refuses a child another node owns.
    void claim(RuntimeNodeID child, RuntimeNodeID owner);
    // Refuses a graph after which a node would own itself through its owners;
    // a yielder gives other tasks a turn between the walks.
    void checkOwnerCycles(AutoYielder* yielder) const;

    // Scratch room for the children of one record's owning fields, with
    // their field indices.
    std::vector<std::pair<RuntimeNodeID, std::size_t>>& heldChildren() { return m_held; }

    // The NodeID of a node of the store or of the plan.
    NodeID idOf(RuntimeNodeID node) const;
    [[noreturn]] void failNode(RuntimeNodeID node, std::string_view what) const;

private:
    // A node the plan creates: its ID (empty for a node created under a new
    // ID), its owner and its data at this point of the plan.
    struct PlannedNode {
        NodeID id;
        RuntimeNodeID owner;
        const void* data = nullptr;
    };

    // Whether the node is one the plan creates: its slot follows the store's.
    bool isPlanned(RuntimeNodeID node) const;
    PlannedNode& planned(RuntimeNodeID node) { return m_planned[node.type()][node.node() - m_storeCount[node.type()]]; }
    const PlannedNode& planned(RuntimeNodeID node) const
    {
        return m_planned[node.type()][node.node() - m_storeCount[node.type()]];
    }
    RuntimeNodeID addPlannedNode(std::uint16_t typeIndex, const NodeID& id);

    Library& m_library;
    NodeGraphScope m_scope;
    const NodeGraphReadOptions& m_options;
    const NodeTypeReaderTable& m_readers;
    // The planned nodes that records define, by NodeID. Of the library's
    // id-map type, so that it can become the library's map.
    Library::IDMap m_plannedByID;
    // The planned nodes of each type, by slot past the store's.
    std::array<std::vector<PlannedNode>, nodeTypeCount> m_planned;
    std::array<std::uint64_t, nodeTypeCount> m_storeCount{};
    // Data and owners of the store's nodes as the plan changes them.
    boost::unordered_flat_map<RuntimeNodeID, const void*, std::hash<RuntimeNodeID>> m_storeData;
    boost::unordered_flat_map<RuntimeNodeID, RuntimeNodeID, std::hash<RuntimeNodeID>> m_storeOwners;
    bool m_idsReserved = false;
    std::vector<DeferredURL> m_deferredURLs;
    std::vector<std::pair<RuntimeNodeID, std::size_t>> m_held;
};

} // namespace graphreader

} // namespace quillo
