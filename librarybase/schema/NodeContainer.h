#pragma once
// NodeContainer<T, I>: the accessor that the getter of container field I of
// a node of type T returns. It holds only the node handle; every use reads
// or changes the field in the node store. Each changing operation is one
// field modification with one pair of change records; on an owning field it
// keeps the owners of the nodes it adds and removes in step. The operations
// offered depend on the field's kind (node set, node list or node
// multi-map); they are implemented by the node store (ContainerWrites.h).
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "librarybase/node/MultiTypes.h"
#include "librarybase/node/Node.h"
#include "librarybase/schema/NodeBitFlags.h"
#include "librarybase/node/NodeID.h"

namespace quillo {

namespace detail {
template <class T, std::size_t I>
struct ContainerWrites;
} // namespace detail

// A sequence of nodes (typed handles or node unions) that a container
// operation walks: anything a range-for accepts, ranges of this layer
// included. Operations that walk it twice walk copies.
template <class R>
concept NodeSequence = !IsNodeHandle<std::remove_cvref_t<R>>::value && requires(std::remove_cvref_t<R> r) {
    r.begin();
    r.end();
};

template <class T, std::size_t I>
class NodeContainer {
    using Writes = detail::ContainerWrites<T, I>;

public:
    explicit NodeContainer(Node<T> node) : m_node(node) {}

    Node<T> node() const { return m_node; }
    // The field's current node set, list or multi-map, read-only and not
    // copied; valid until the next node of type T is created.
    const auto& get() const { return Writes::get(m_node); }

    // ---- node-set fields -------------------------------------------------

    // Adds the node (always one write, also for a node held already); on an
    // owning field its owner becomes this container's node.
    template <class U>
    void add(Node<U> node) const
    {
        Writes::add(m_node, node);
    }
    template <class... U>
    void add(const MultiTypes<U...>& node) const
    {
        node.visit([&](auto held) { add(held); });
    }
    // Adds every node of the sequence in one write; nothing for an empty one.
    template <NodeSequence R>
    void add(const R& nodes) const
    {
        Writes::addSequence(m_node, nodes);
    }
    // Removes the node (always one write); on an owning field the node is
    // released when this container's node owns it.
    template <class U>
    void remove(Node<U> node) const
    {
        Writes::remove(m_node, node);
    }
    template <class... U>
    void remove(const MultiTypes<U...>& node) const
    {
        node.visit([this](auto held) { remove(held); });
    }
    // As remove of the typed node. Throws std::runtime_error, with nothing
    // changed, for a null ID ("Accessing null runtime node ID.") and for an
    // ID of another node type ("Unsupported type in collection").
    void remove(RuntimeNodeID id) const { Writes::removeID(m_node, id); }
    // Removes the nodes of the sequence that the field can hold, in one
    // write; nothing when none of them is held (a list: when none is of the
    // member type).
    template <NodeSequence R>
    void remove(const R& nodes) const
    {
        Writes::removeSequence(m_node, nodes);
    }
    // Empties the field, releasing its nodes; nothing when it is empty.
    void removeAll() const { Writes::removeAll(m_node); }
    // Makes this container's node the owner of the node (owning fields).
    template <class U>
    void takeOwnership(Node<U> node) const
    {
        Writes::takeOwnership(m_node, node);
    }

    // ---- the node-list field -----------------------------------------------

    template <class U>
    void append(Node<U> node) const
    {
        Writes::append(m_node, node);
    }
    // Releases and drops the item at the position; later items move up one.
    void remove(std::uint64_t position) const { Writes::removeAt(m_node, position); }

    // ---- node-multi-map fields ---------------------------------------------

    // The nodes under the key; makes the field's map when it has none.
    auto getItems(const NodeID& key) const { return Writes::getItems(m_node, key); }
    template <class U>
    void add(const NodeID& key, Node<U> node) const
    {
        Writes::addPair(m_node, key, node);
    }
    template <class U>
    void remove(const NodeID& key, Node<U> node) const
    {
        Writes::removePair(m_node, key, node);
    }
    void removeAll(const NodeID& key) const { Writes::removeKey(m_node, key); }

    friend bool operator==(const NodeContainer& a, const NodeContainer& b) { return a.m_node == b.m_node; }

private:
    Node<T> m_node;
};

} // namespace quillo
