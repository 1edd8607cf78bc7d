/*
 * Gives each record a node, either one the store has or a slot just past the store's, and keeps
 * the data and owner changes beside the store. Questions about a node go to the planned slots
 * first, then to the overlay maps, then to the store. The store counts taken in the constructor
 * fix the IDs of the planned nodes, so the store must gain no other nodes before the records are
 * applied. Conflicts throw std::runtime_error while the owners are still only planned;
 * reserveNewNodes is the step that hands room and IDs to the library.
 */
#include "librarybase/deserialize/detail/GraphPlan.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <boost/mp11/algorithm.hpp>
#include <fmt/format.h>

#include "librarybase/store/Library.h"

namespace quillo::graphreader {

namespace {

// Calls f with a null Node<T> of the type with the index.
template <class F>
decltype(auto) withNodeType(std::size_t typeIndex, F&& f)
{
    // The index must be below nodeTypeCount. f is instantiated for every node type, so it has to
    // compile for all of them and return one common type.
    return boost::mp11::mp_with_index<nodeTypeCount>(typeIndex, [&](auto I) -> decltype(auto) {
        return f(Node<NodeDataAt<decltype(I)::value>>());
    });
}

} // namespace

const NodeTypeReaderTable& nodeTypeReaders(NodeGraphScope scope)
{
    // Built once, on the first call; callers may keep the reference. The scope's value is the
    // array index, so the two scopes must have the values 0 and 1.
    static const auto tables = [] {
        std::array<NodeTypeReaderTable, 2> result{};
        for (NodeGraphScope s : {NodeGraphScope::shared, NodeGraphScope::local}) {
            NodeTypeReaderTable& table = result[static_cast<std::size_t>(s)];
            if (s == NodeGraphScope::shared)
                addSharedRootNodeReader(table);
            else
                addLocalRootNodeReader(table);
            addLibraryNodeReaders(s, table);
            addEventsNodeReaders(s, table);
            addShoeBoxNodeReaders(s, table);
            addCollectionsNodeReaders(s, table);
            addExportsNodeReaders(s, table);
        }
        return result;
    }();
    return tables[static_cast<std::size_t>(scope)];
}

void GraphPlan::reserve(const std::array<std::size_t, nodeTypeCount>& recordsPerType)
{
    std::size_t records = 0;
    for (std::size_t type = 0; type < nodeTypeCount; ++type) {
        m_planned[type].reserve(recordsPerType[type]);
        records += recordsPerType[type];
    }
    m_plannedByID.reserve(records);
    // No more store nodes change than the store has or the graph has records.
    const std::size_t storeNodes = std::min<std::size_t>(records, m_library.idMap().size());
    // With 1000 records and 40 nodes in the store, room for 40 entries is enough.
    m_storeData.reserve(storeNodes);
    m_storeOwners.reserve(storeNodes);
}

GraphPlan::GraphPlan(Library& library, NodeGraphScope scope, const NodeGraphReadOptions& options)
    : m_library(library), m_scope(scope), m_options(options), m_readers(nodeTypeReaders(scope))
{
    // These counts stay fixed for the life of the plan: they separate the store's slots from the
    // planned ones.
    for (std::size_t type = 0; type < nodeTypeCount; ++type)
        m_storeCount[type] = withNodeType(type, [&](auto none) {
            return library.nodeCount<typename decltype(none)::Data>();
        });
}

RuntimeNodeID GraphPlan::resolveReference(const NodeID& id) const
{
    // The remapper gets false for a reference and true for a definition (see target). An empty
    // result counts as undefined. Only records that already went through target are found in the
    // plan, so a record must come after the new nodes it refers to. The error names the ID as the
    // record stores it.
    const NodeID mapped = m_options.remapper ? m_options.remapper(id, false) : id;
    if (!mapped.empty()) {
        if (const auto planned = m_plannedByID.find(mapped); planned != m_plannedByID.end())
            return planned->second;
        if (!m_library.idMap().empty())
            if (const RuntimeNodeID existing = m_library.getRuntimeNodeID(mapped))
                return existing;
    }
    throw std::runtime_error(fmt::format("Referencing undefined node {}", id));
}

void GraphPlan::deferURL(URLNode& destination, URL url)
{
    // Only the address is kept, so the field must not move until the record is applied.
    m_deferredURLs.push_back(DeferredURL{&destination, std::move(url)});
}

NodePathOrigin GraphPlan::pathOrigin() const
{
    return m_scope == NodeGraphScope::local ? NodePathOrigin::ownCatalog : NodePathOrigin::otherDevice;
}

std::vector<DeferredURL> GraphPlan::takeDeferredURLs() { return std::exchange(m_deferredURLs, {}); }

GraphPlan::Target GraphPlan::target(const NodeID& storedID, std::uint16_t typeIndex)
{
    Target result;
    // A definition whose ID is empty, as stored or after remapping, becomes a new node under a
    // generated ID.
    result.id = m_options.remapper ? m_options.remapper(storedID, true) : storedID;
    if (result.id.empty())
        result.id = NodeID::generate();
    // A planned ID is not in the store: the store is asked first (when it
    // has any node), then the plan's map takes a new ID in the same probe
    // that finds an earlier record's.
    RuntimeNodeID found = m_library.idMap().empty() ? RuntimeNodeID() : m_library.getRuntimeNodeID(result.id);
    // A new ID enters the map with a null node, which is filled in below once the slot is known.
    // addPlannedNode leaves this map alone, so the entry stays valid until then.
    auto [entry, added] = found ? std::pair{m_plannedByID.end(), false} : m_plannedByID.try_emplace(result.id);
    if (!found && !added)
        found = entry->second;
    if (found) {
        if (found.type() != typeIndex)
            throw std::runtime_error(fmt::format("The NodeID {} names a node of type {}, not {}.", result.id,
                                                 nodeKindName(found.type()), nodeKindName(typeIndex)));
        result.node = found;
        return result;
    }
    result.node = addPlannedNode(typeIndex, result.id);
    result.create = true;
    entry->second = result.node;
    return result;
}

RuntimeNodeID GraphPlan::addPlannedNode(std::uint16_t typeIndex, const NodeID& id)
{
    std::vector<PlannedNode>& planned = m_planned[typeIndex];
    // With 5 nodes of the type in the store and 2 already planned, the new one gets slot 7. The
    // apply pass must create the nodes of a type in this same order.
    const RuntimeNodeID node(m_library.index(), typeIndex, m_storeCount[typeIndex] + planned.size());
    planned.push_back(PlannedNode{id, RuntimeNodeID(), nullptr});
    return node;
}

void GraphPlan::reserveNewNodes()
{
    std::uint64_t added = 0;
    for (std::size_t type = 0; type < nodeTypeCount; ++type) {
        if (m_planned[type].empty())
            continue;
        withNodeType(type, [&](auto none) {
            m_library.reserveNodes<typename decltype(none)::Data>(m_storeCount[type] + m_planned[type].size());
        });
        added += m_planned[type].size();
    }
    if (added == 0)
        return;
    // Giving the map away empties the plan's own, so all records must be decoded before this;
    // resolveReference and target no longer find planned nodes afterwards. With 100 planned nodes,
    // 3 of them devices, the map brings 97 IDs and room is asked for the other 3.
    if (m_options.yielder && m_library.idMap().empty()) {
        // Nodes made under new IDs (devices) enter theirs at their creation.
        const std::uint64_t adopted = m_plannedByID.size();
        m_library.adoptIDReservations(std::move(m_plannedByID));
        m_idsReserved = true;
        m_library.reserveMapEntries(added - adopted, added);
    } else {
        m_library.reserveMapEntries(added, added);
    }
}

bool GraphPlan::isPlanned(RuntimeNodeID node) const
{
    if (!node || std::uint64_t{node.library()} != m_library.index() || node.type() >= nodeTypeCount)
        return false;
    const std::uint64_t first = m_storeCount[node.type()];
    // With 5 stored and 2 planned nodes of the type, slots 5 and 6 are planned.
    return node.node() >= first && node.node() - first < m_planned[node.type()].size();
}

RuntimeNodeID GraphPlan::planNewNode(std::uint16_t typeIndex) { return addPlannedNode(typeIndex, NodeID()); }

const void* GraphPlan::currentData(RuntimeNodeID node) const
{
    if (isPlanned(node)) {
        // The pointer is set at the end of planOwners. A record's owners must therefore be planned
        // before a later record is decoded that looks at its data.
        const void* data = planned(node).data;
        QUILLO_ASSERT(data, "A planned node is used before its record.");
        return data;
    }
    if (const auto changed = m_storeData.find(node); changed != m_storeData.end())
        return changed->second;
    return withNodeType(node.type(), [&](auto none) -> const void* {
        return &m_library.getData<typename decltype(none)::Data>(node);
    });
}

void GraphPlan::setCurrentData(RuntimeNodeID node, const void* data)
{
    // The plan stores the bare pointer and does not own the data, so the record behind it must
    // outlive the plan's use of it.
    if (isPlanned(node))
        planned(node).data = data;
    else
        m_storeData.insert_or_assign(node, data);
}

RuntimeNodeID GraphPlan::ownerOf(RuntimeNodeID node) const
{
    if (isPlanned(node))
        return planned(node).owner;
    // An entry with a null owner means the plan has detached the node; no entry means the store's
    // owner still holds.
    if (const auto overlay = m_storeOwners.find(node); overlay != m_storeOwners.end())
        return overlay->second;
    return withNodeType(node.type(), [&](auto none) {
        return ownerID(Node<typename decltype(none)::Data>(node));
    });
}

void GraphPlan::setOwner(RuntimeNodeID node, RuntimeNodeID owner)
{
    if (isPlanned(node))
        planned(node).owner = owner;
    else if (ownerOf(node) != owner)
        m_storeOwners.insert_or_assign(node, owner);
}

void GraphPlan::detachFromOtherOwner(RuntimeNodeID child, RuntimeNodeID newOwner)
{
    const RuntimeNodeID owner = ownerOf(child);
    if (!owner || owner == newOwner)
        return;
    // A container can give up a child, but a single-node field cannot, so the whole read is
    // refused. Otherwise the child is left without an owner, which lets the claim that follows
    // succeed.
    if (m_readers[owner.type()]->holdsSingleChild(currentData(owner), child))
        failNode(child, fmt::format("belongs to the {} node {}", nodeKindName(owner.type()), idOf(owner)));
    setOwner(child, RuntimeNodeID());
}

void GraphPlan::claim(RuntimeNodeID child, RuntimeNodeID owner)
{
    const RuntimeNodeID current = ownerOf(child);
    if (current && current != owner)
        failNode(child, fmt::format("belongs to the {} node {}", nodeKindName(current.type()), idOf(current)));
    setOwner(child, owner);
}

void GraphPlan::checkOwnerCycles(AutoYielder* yielder) const
{
    // Each node has at most one owner, so a walk is a simple chain. Meeting a node of the current
    // walk is a cycle: if A is owned by B and B by A, the walk from A marks both and meets A
    // again. Meeting a done node ends the walk, so no chain is followed twice.
    enum : std::uint8_t { unseen = 0, walking = 1, done = 2 };
    // The walk state of the planned nodes by slot, of the store's in a map
    // sized once: growing it step by step would move every entry in one turn.
    std::array<std::vector<std::uint8_t>, nodeTypeCount> plannedState;
    for (std::size_t type = 0; type < nodeTypeCount; ++type)
        plannedState[type].resize(m_planned[type].size(), unseen);
    boost::unordered_flat_map<RuntimeNodeID, std::uint8_t, std::hash<RuntimeNodeID>> storeState;
    storeState.reserve(m_storeOwners.size() + 1);
    // The reference holds only until the next call, because a new map entry can move the others.
    const auto stateOf = [&](RuntimeNodeID node) -> std::uint8_t& {
        if (isPlanned(node))
            return plannedState[node.type()][node.node() - m_storeCount[node.type()]];
        return storeState.try_emplace(node, unseen).first->second;
    };
    std::vector<RuntimeNodeID> path;
    const auto walkFrom = [&](RuntimeNodeID start) {
        path.clear();
        RuntimeNodeID node = start;
        while (node) {
            std::uint8_t& state = stateOf(node);
            if (state != unseen) {
                if (state == walking)
                    failNode(node, "would own itself through its owners");
                break;
            }
            state = walking;
            path.push_back(node);
            node = ownerOf(node);
        }
        for (RuntimeNodeID walked : path)
            stateOf(walked) = done;
        // The loops below are still iterating over the plan here, so the plan must not change
        // during another task's turn.
        if (yielder)
            yielder->checkpoint();
    };
    // A cycle made by this read contains at least one owner the plan set, so starting from those
    // nodes is enough.
    for (std::size_t type = 0; type < nodeTypeCount; ++type)
        for (std::uint64_t i = 0; i < m_planned[type].size(); ++i)
            if (m_planned[type][i].owner)
                walkFrom(RuntimeNodeID(m_library.index(), type, m_storeCount[type] + i));
    for (const auto& [start, owner] : m_storeOwners)
        if (owner)
            walkFrom(start);
}

NodeID GraphPlan::idOf(RuntimeNodeID node) const
{
    if (isPlanned(node))
        return planned(node).id;
    return m_library.getNodeID(node);
}

void GraphPlan::failNode(RuntimeNodeID node, std::string_view what) const
{
    throw std::runtime_error(fmt::format("The {} node {} {}.", nodeKindName(node.type()), idOf(node), what));
}

} // namespace quillo::graphreader
