#pragma once
// The slots of one library: one slot array per node type, in type-index
// order, so that a RuntimeNodeID reaches its node by two array indexings.
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>

#include <boost/mp11/algorithm.hpp>

#include "filesystem/url/URLNode.h"
#include "librarybase/node/NodeID.h"
#include "librarybase/schema/NodeData.h"
#include "librarybase/store/detail/SlotArray.h"

namespace quillo {

// The store's record of one node.
template <class T>
struct NodeSlot {
    NodeID id;
    RuntimeNodeID owner; // null while unowned
    URLNode url;         // the node's URL as last derived; null when it has none
    T data;
};

template <class T>
using NodeSlotArray = SlotArray<NodeSlot<T>>;

class MultiTypeStore {
public:
    MultiTypeStore() = default;
    MultiTypeStore(MultiTypeStore&&) noexcept = default;
    // Puts the other store's arrays in place, then releases the previous
    // ones, last node type first.
    MultiTypeStore& operator=(MultiTypeStore&& other) noexcept
    {
        MultiTypeStore previous(std::move(*this));
        m_nodeArrays = std::move(other.m_nodeArrays);
        return *this;
    }
    // Releases the arrays from the last node type to the first.
    ~MultiTypeStore()
    {
        boost::mp11::mp_for_each<boost::mp11::mp_iota_c<nodeTypeCount>>([this](auto I) {
            std::get<nodeTypeCount - 1 - I>(m_nodeArrays).release();
        });
    }

    template <class T>
    NodeSlotArray<T>& array()
    {
        return std::get<nodeTypeIndex<T>>(m_nodeArrays);
    }
    template <class T>
    const NodeSlotArray<T>& array() const
    {
        return std::get<nodeTypeIndex<T>>(m_nodeArrays);
    }

    template <class T>
    void reserve(std::uint64_t capacity)
    {
        array<T>().reserve(capacity);
    }

    // Appends a slot to T's array and returns its index.
    template <class T>
    std::uint64_t allocate(NodeSlot<T> slot)
    {
        return array<T>().append(std::move(slot));
    }

    template <class T>
    NodeSlot<T>& get(std::uint64_t index)
    {
        return array<T>()[index];
    }

private:
    template <class... T>
    static std::tuple<NodeSlotArray<T>...> arraysOf(boost::mp11::mp_list<T...>);

    decltype(arraysOf(NodeDataTypes{})) m_nodeArrays;
};

} // namespace quillo
