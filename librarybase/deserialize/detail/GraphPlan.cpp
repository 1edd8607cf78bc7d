#include "librarybase/deserialize/detail/GraphPlan.h"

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
    return boost::mp11::mp_with_index<nodeTypeCount>(typeIndex, [&](auto I) -> decltype(auto) {
        return f(Node<NodeDataAt<decltype(I)::value>>());
    });
}

} // namespace

const NodeTypeReaderTable& nodeTypeReaders(NodeGraphScope scope)
{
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

void GraphPlan::reserve(std::size_t records)
{
    m_plannedByID.reserve(records);
    m_currentData.reserve(records);
    m_owners.reserve(records);
}

GraphPlan::GraphPlan(Library& library, NodeGraphScope scope, const NodeGraphReadOptions& options)
    : m_library(library), m_scope(scope), m_options(options), m_readers(nodeTypeReaders(scope))
{
    for (std::size_t type = 0; type < nodeTypeCount; ++type)
        m_storeCount[type] = withNodeType(type, [&](auto none) {
            return library.nodeCount<typename decltype(none)::Data>();
        });
}

RuntimeNodeID GraphPlan::resolveReference(const NodeID& id) const
{
    const NodeID mapped = m_options.remapper ? m_options.remapper(id, false) : id;
    if (!mapped.empty()) {
        if (const auto planned = m_plannedByID.find(mapped); planned != m_plannedByID.end())
            return planned->second;
        if (const RuntimeNodeID existing = m_library.getRuntimeNodeID(mapped))
            return existing;
    }
    throw std::runtime_error(fmt::format("Referencing undefined node {}", id));
}

void GraphPlan::deferURL(URLNode& destination, URL url)
{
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
    result.id = m_options.remapper ? m_options.remapper(storedID, true) : storedID;
    if (result.id.empty())
        result.id = NodeID::generate();
    RuntimeNodeID found;
    if (const auto planned = m_plannedByID.find(result.id); planned != m_plannedByID.end())
        found = planned->second;
    else
        found = m_library.getRuntimeNodeID(result.id);
    if (found) {
        if (found.type() != typeIndex)
            throw std::runtime_error(fmt::format("The NodeID {} names a node of type {}, not {}.", result.id,
                                                 nodeKindName(found.type()), nodeKindName(typeIndex)));
        result.node = found;
        return result;
    }
    result.node = RuntimeNodeID(m_library.index(), typeIndex, m_storeCount[typeIndex] + m_plannedCount[typeIndex]++);
    result.create = true;
    m_plannedByID.emplace(result.id, result.node);
    m_plannedIDs[typeIndex].push_back(result.id);
    return result;
}

void GraphPlan::reserveNewNodes()
{
    std::uint64_t added = 0;
    for (std::size_t type = 0; type < nodeTypeCount; ++type) {
        if (m_plannedCount[type] == 0)
            continue;
        withNodeType(type, [&](auto none) {
            m_library.reserveNodes<typename decltype(none)::Data>(m_storeCount[type] + m_plannedCount[type]);
        });
        added += m_plannedCount[type];
    }
    if (added > 0)
        m_library.reserveMapEntries(added);
}

bool GraphPlan::isPlanned(RuntimeNodeID node) const
{
    if (!node || std::uint64_t{node.library()} != m_library.index() || node.type() >= nodeTypeCount)
        return false;
    const std::uint64_t first = m_storeCount[node.type()];
    return node.node() >= first && node.node() - first < m_plannedCount[node.type()];
}

RuntimeNodeID GraphPlan::planNewNode(std::uint16_t typeIndex)
{
    const RuntimeNodeID node(m_library.index(), typeIndex, m_storeCount[typeIndex] + m_plannedCount[typeIndex]++);
    m_plannedIDs[typeIndex].emplace_back();
    return node;
}

const void* GraphPlan::currentData(RuntimeNodeID node) const
{
    if (const auto planned = m_currentData.find(node); planned != m_currentData.end())
        return planned->second;
    QUILLO_ASSERT(!isPlanned(node), "A planned node is used before its record.");
    return withNodeType(node.type(), [&](auto none) -> const void* {
        return &m_library.getData<typename decltype(none)::Data>(node);
    });
}

void GraphPlan::setCurrentData(RuntimeNodeID node, const void* data) { m_currentData.insert_or_assign(node, data); }

RuntimeNodeID GraphPlan::ownerOf(RuntimeNodeID node) const
{
    if (const auto overlay = m_owners.find(node); overlay != m_owners.end())
        return overlay->second;
    if (isPlanned(node))
        return RuntimeNodeID();
    return withNodeType(node.type(), [&](auto none) {
        return ownerID(Node<typename decltype(none)::Data>(node));
    });
}

void GraphPlan::setOwner(RuntimeNodeID node, RuntimeNodeID owner)
{
    if (ownerOf(node) != owner)
        m_owners.insert_or_assign(node, owner);
}

void GraphPlan::detachFromOtherOwner(RuntimeNodeID child, RuntimeNodeID newOwner)
{
    const RuntimeNodeID owner = ownerOf(child);
    if (!owner || owner == newOwner)
        return;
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
    enum : std::uint8_t { walking = 1, done = 2 };
    boost::unordered_flat_map<RuntimeNodeID, std::uint8_t, std::hash<RuntimeNodeID>> state;
    // Sized once: growing it step by step would move every entry in one turn.
    state.reserve(m_owners.size() + 1);
    std::vector<RuntimeNodeID> path;
    for (const auto& [start, firstOwner] : m_owners) {
        if (!firstOwner)
            continue;
        path.clear();
        RuntimeNodeID node = start;
        while (node) {
            auto [entry, added] = state.try_emplace(node, walking);
            if (!added) {
                if (entry->second == walking)
                    failNode(node, "would own itself through its owners");
                break;
            }
            path.push_back(node);
            node = ownerOf(node);
        }
        for (RuntimeNodeID walked : path)
            state[walked] = done;
        if (yielder)
            yielder->checkpoint();
    }
}

NodeID GraphPlan::idOf(RuntimeNodeID node) const
{
    if (isPlanned(node))
        return m_plannedIDs[node.type()][node.node() - m_storeCount[node.type()]];
    return m_library.getNodeID(node);
}

void GraphPlan::failNode(RuntimeNodeID node, std::string_view what) const
{
    throw std::runtime_error(fmt::format("The {} node {} {}.", nodeKindName(node.type()), idOf(node), what));
}

} // namespace quillo::graphreader
