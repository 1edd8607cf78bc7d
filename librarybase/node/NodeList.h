#pragma once
// NodeList<T>: an ordered list of nodes of one type (the root's imports); the
// same node may occur more than once. A list is a view of a shared item
// array: its first length() items. Appending to the view that ends where the
// array ends extends the array in place, which no other view sees, as each
// keeps its own length; every other change builds a new array. So copies
// are cheap and a change through one copy is never seen through another.
#include <cstdint>
#include <memory>
#include <vector>

#include "base/containers/RangeIterator.h"
#include "core/Assert.h"
#include "librarybase/node/Node.h"

namespace quillo {

namespace detail {
// A stored item as a typed handle; a null item and one of another type are
// internal errors.
template <class T>
Node<T> listItem(RuntimeNodeID id)
{
    QUILLO_ASSERT(id, "Accessing null runtime node ID.");
    QUILLO_ASSERT(id.type() == nodeTypeIndex<T>, "Unsupported type in collection");
    return Node<T>(id);
}
} // namespace detail

template <class T>
class NodeList {
    using Items = std::vector<RuntimeNodeID>;

public:
    // The items in list order, as they were when the range was made.
    class ByItemRange : public IterableRange<ByItemRange, Node<T>> {
    public:
        ByItemRange() = default;
        ByItemRange(std::shared_ptr<const Items> items, std::uint64_t length) : m_items(std::move(items)), m_length(length) {}

        bool empty() const { return m_index >= m_length; }
        Node<T> front() const
        {
            QUILLO_ASSERT(!empty(), "Reading past the end of a range.");
            return detail::listItem<T>((*m_items)[m_index]);
        }
        void popFront()
        {
            QUILLO_ASSERT(!empty(), "Reading past the end of a range.");
            ++m_index;
        }
        ByItemRange save() const { return *this; }
        std::uint64_t length() const { return m_length - m_index; }
        Node<T> operator[](std::uint64_t position) const
        {
            QUILLO_ASSERT(position < length(), "Node list index out of range.");
            return detail::listItem<T>((*m_items)[m_index + position]);
        }

    private:
        std::shared_ptr<const Items> m_items;
        std::uint64_t m_length = 0;
        std::uint64_t m_index = 0;
    };

    NodeList() = default;

    std::uint64_t length() const { return m_length; }
    bool empty() const { return m_length == 0; }

    // A position at or past the end is an internal error.
    Node<T> operator[](std::uint64_t position) const
    {
        QUILLO_ASSERT(position < m_length, "Node list index out of range.");
        return detail::listItem<T>((*m_items)[position]);
    }

    ByItemRange byItem() const { return ByItemRange(m_items, m_length); }

    // Inserts the node before the position; a position at or past the end
    // appends it. No check of the node.
    void insert(Node<T> node, std::uint64_t position)
    {
        if (position >= m_length && (!m_items || m_items->size() == m_length)) {
            if (!m_items)
                m_items = std::make_shared<Items>();
            m_items->push_back(node.runtimeID());
            ++m_length;
            return;
        }
        if (position > m_length)
            position = m_length;
        auto items = std::make_shared<Items>();
        items->reserve(m_length + 1);
        items->insert(items->end(), m_items->begin(), m_items->begin() + static_cast<std::ptrdiff_t>(position));
        items->push_back(node.runtimeID());
        items->insert(items->end(), m_items->begin() + static_cast<std::ptrdiff_t>(position),
                      m_items->begin() + static_cast<std::ptrdiff_t>(m_length));
        m_items = std::move(items);
        ++m_length;
    }
    void append(Node<T> node) { insert(node, m_length); }

    // Drops the item at the position into a new array; later items move up
    // one. A position at or past the end is an internal error.
    void remove(std::uint64_t position)
    {
        QUILLO_ASSERT(position < m_length, "Node list index out of range.");
        auto items = std::make_shared<Items>();
        items->reserve(m_length - 1);
        const auto first = m_items->begin();
        items->insert(items->end(), first, first + static_cast<std::ptrdiff_t>(position));
        items->insert(items->end(), first + static_cast<std::ptrdiff_t>(position) + 1,
                      first + static_cast<std::ptrdiff_t>(m_length));
        m_items = std::move(items);
        --m_length;
    }

    // Calls f(Node<T>) for every item in list order.
    template <class F>
    void forEach(F&& f) const
    {
        for (std::uint64_t i = 0; i < m_length; ++i)
            f(detail::listItem<T>((*m_items)[i]));
    }

    // The position of the first item that is the node, from "from" on; length() when there is none.
    std::uint64_t find(Node<T> node, std::uint64_t from = 0) const
    {
        for (std::uint64_t i = from; i < m_length; ++i)
            if ((*m_items)[i] == node.runtimeID())
                return i;
        return m_length;
    }

    friend bool operator==(const NodeList& a, const NodeList& b)
    {
        if (a.m_length != b.m_length)
            return false;
        for (std::uint64_t i = 0; i < a.m_length; ++i)
            if ((*a.m_items)[i] != (*b.m_items)[i])
                return false;
        return true;
    }

private:
    std::shared_ptr<Items> m_items;
    std::uint64_t m_length = 0;
};

template <class H>
struct IsNodeList : std::false_type {};
template <class T>
struct IsNodeList<NodeList<T>> : std::true_type {};

} // namespace quillo
