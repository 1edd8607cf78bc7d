#pragma once
// NodeList<T>: an ordered list of nodes of one type (the root's imports); the
// same node may occur more than once. Copies share the item array until one
// of them changes.
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "base/containers/CopyOnWrite.h"
#include "core/Assert.h"
#include "librarybase/node/Node.h"

namespace quillo {

template <class T>
class NodeList {
public:
    NodeList() = default;

    std::uint64_t length() const
    {
        const auto* items = m_items.get();
        return items ? items->size() : 0;
    }
    bool empty() const { return length() == 0; }

    // A position at or past the end is an internal error.
    Node<T> operator[](std::uint64_t position) const
    {
        QUILLO_ASSERT(position < length(), "Node list index out of range.");
        return Node<T>((*m_items.get())[position]);
    }

    // Appends the node; no check of the node.
    void append(Node<T> node) { m_items.getForWrite()->push_back(node.runtimeID()); }

    // Calls f(Node<T>) for every item in list order.
    template <class F>
    void forEach(F&& f) const
    {
        if (const auto* items = m_items.get())
            for (RuntimeNodeID id : *items)
                f(Node<T>(id));
    }

    friend bool operator==(const NodeList& a, const NodeList& b)
    {
        const auto* x = a.m_items.get();
        const auto* y = b.m_items.get();
        if (x == y)
            return true;
        return (x ? x->size() : 0) == (y ? y->size() : 0) && (!x || !y || *x == *y);
    }

private:
    CopyOnWrite<std::vector<RuntimeNodeID>> m_items;
};

} // namespace quillo
