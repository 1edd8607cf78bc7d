#pragma once
// NodeMultiMap<T>: nodes of one type filed under NodeID keys (the root's file
// relations and edited files). Every copy refers to the same map, which is
// made on the first addition; the same pair may be stored twice.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/Assert.h"
#include "librarybase/node/Node.h"

namespace quillo {

template <class T>
class NodeMultiMap {
public:
    using Map = std::unordered_multimap<NodeID, RuntimeNodeID>;

    NodeMultiMap() = default;

    // The empty NodeID is no key (internal error).
    void add(const NodeID& key, Node<T> node)
    {
        QUILLO_ASSERT(!key.empty(), "Empty NodeID used as node multi-map key.");
        if (!m_items)
            m_items = std::make_shared<Map>();
        m_items->emplace(key, node.runtimeID());
    }

    std::vector<Node<T>> getItems(const NodeID& key) const
    {
        QUILLO_ASSERT(!key.empty(), "Empty NodeID used as node multi-map key.");
        std::vector<Node<T>> result;
        if (m_items) {
            auto [first, last] = m_items->equal_range(key);
            for (; first != last; ++first)
                result.push_back(Node<T>(first->second));
        }
        return result;
    }

    std::uint64_t count() const { return m_items ? m_items->size() : 0; }
    bool empty() const { return count() == 0; }

    // Calls f(key, Node<T>) for every pair, in the map's order.
    template <class F>
    void forEach(F&& f) const
    {
        if (m_items)
            for (const auto& [key, id] : *m_items)
                f(key, Node<T>(id));
    }

    // Both refer to the same map (or to none).
    bool sharesWith(const NodeMultiMap& other) const { return m_items == other.m_items; }

private:
    std::shared_ptr<Map> m_items;
};

} // namespace quillo
