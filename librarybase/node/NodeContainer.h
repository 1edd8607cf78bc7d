#pragma once
// Accessors returned by the getters of container and flag fields. They hold
// only the node handle; every use reads the field from the node store.
#include <cstddef>

#include "librarybase/node/Node.h"
#include "librarybase/schema/FieldSchema.h"

namespace quillo {

namespace detail {
// The field of the node's data record, read through the thread's library
// table with the checks of every node access. Valid until the next node of
// type T is created in that library.
template <class T, std::size_t I>
const FieldType<T, I>& fieldRef(const Node<T>& node);
} // namespace detail

// The accessor of container field I of a node of type T.
template <class T, std::size_t I>
class NodeContainer {
public:
    explicit NodeContainer(Node<T> node) : m_node(node) {}

    Node<T> node() const { return m_node; }
    // The field's current node set, list or multi-map.
    const auto& get() const { return detail::fieldRef<T, I>(m_node); }

private:
    Node<T> m_node;
};

// The accessor of flag field I of a node of type T.
template <class T, std::size_t I>
class NodeBitFlags {
public:
    explicit NodeBitFlags(Node<T> node) : m_node(node) {}

    Node<T> node() const { return m_node; }
    // The field's current flag set.
    auto get() const { return detail::fieldRef<T, I>(m_node); }

private:
    Node<T> m_node;
};

} // namespace quillo
