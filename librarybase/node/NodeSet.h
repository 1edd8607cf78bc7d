#pragma once
// NodeSet<T...>: an unordered set of nodes of one library over one or more
// node types, held as the bound library index (0xFFFF while unbound) and one
// copy-on-write set of slot indices per member type. Copies share storage
// until one of them changes. Iteration goes member type by member type in
// declaration order, then by ascending slot index; a range is a snapshot of
// the set at the moment it was made.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include <boost/mp11/algorithm.hpp>

#include "base/containers/RangeIterator.h"
#include "base/containers/SmallIntegerSet.h"
#include "core/Assert.h"
#include "librarybase/node/MultiTypes.h"
#include "librarybase/node/Node.h"

namespace quillo {

template <class Set, class Base>
class NodeSetEdit;
template <class Set>
struct NodeSetUndo;

template <class... T>
class NodeSet {
    static_assert(sizeof...(T) >= 1, "a node set has at least one member type");

public:
    using Members = boost::mp11::mp_list<T...>;
    static constexpr std::size_t memberCount = sizeof...(T);
    // An element: the typed handle, or the union of the member types.
    using Item = ConcreteType<T...>;
    static constexpr std::uint16_t unbound = 0xFFFF;

    template <class U>
    static constexpr bool isMember = boost::mp11::mp_contains<Members, U>::value;
    // The member position of a member type.
    template <class U>
    static constexpr std::size_t position = boost::mp11::mp_find<Members, U>::value;
    template <std::size_t I>
    using MemberAt = boost::mp11::mp_at_c<Members, I>;

    // The nodes of member I, by ascending slot index.
    template <std::size_t I>
    class TypeRange : public IterableRange<TypeRange<I>, Item> {
    public:
        TypeRange() = default;
        TypeRange(SmallIntegerSet::ByValueRange values, std::uint16_t library) : m_values(std::move(values)), m_library(library) {}

        bool empty() const { return m_values.empty(); }
        Item front() const { return makeItem<I>(m_library, m_values.front()); }
        void popFront() { m_values.popFront(); }
        TypeRange save() const { return *this; }

    private:
        SmallIntegerSet::ByValueRange m_values;
        std::uint16_t m_library = unbound;
    };

    // Every node: the members' ranges one after the other.
    class ByItemRange : public IterableRange<ByItemRange, Item> {
    public:
        using Set = NodeSet;

        ByItemRange() { m_member = memberCount; }
        ByItemRange(std::array<SmallIntegerSet::ByValueRange, memberCount> values, std::uint16_t library)
            : m_values(std::move(values)), m_library(library)
        {
            skipEmptyMembers();
        }

        bool empty() const { return m_member >= memberCount; }
        Item front() const
        {
            QUILLO_ASSERT(!empty(), "Reading past the end of a range.");
            return boost::mp11::mp_with_index<memberCount>(
                m_member, [&](auto I) { return makeItem<I>(m_library, m_values[I].front()); });
        }
        void popFront()
        {
            QUILLO_ASSERT(!empty(), "Reading past the end of a range.");
            m_values[m_member].popFront();
            skipEmptyMembers();
        }
        ByItemRange save() const { return *this; }

        std::uint16_t libraryIndex() const { return m_library; }
        // The slot indices of member type U still ahead in the walk.
        template <class U>
            requires isMember<U>
        SmallIntegerSet::ByValueRange remainingSlots() const
        {
            return position<U> < m_member ? SmallIntegerSet::ByValueRange() : m_values[position<U>];
        }

    private:
        void skipEmptyMembers()
        {
            while (m_member < memberCount && m_values[m_member].empty())
                ++m_member;
        }

        std::array<SmallIntegerSet::ByValueRange, memberCount> m_values;
        std::uint16_t m_library = unbound;
        std::size_t m_member = 0;
    };

    NodeSet() = default;

    // Binds an unbound set to the node's library. A null node and a node of
    // another library than the set's are internal errors.
    template <class U>
        requires isMember<U>
    void add(Node<U> node)
    {
        QUILLO_ASSERT(node, "Adding null node to node set.");
        const RuntimeNodeID id = node.runtimeID();
        if (m_library == unbound)
            m_library = id.library();
        QUILLO_ASSERT(id.library() == m_library, "Mixing nodes of different libraries in a single NodeSet");
        m_typeSet[position<U>].insert(toIndex(id.node()));
    }

    // Adds the handle the union holds.
    template <class... U>
    void add(const MultiTypes<U...>& item)
    {
        item.visit([&](auto node) { add(node); });
    }

    // Nothing happens for a node the set does not hold. A null node and,
    // while the set is bound, a node of another library are internal errors.
    template <class U>
        requires isMember<U>
    void remove(Node<U> node)
    {
        QUILLO_ASSERT(node, "Removing null node from node set.");
        QUILLO_ASSERT(m_library == unbound || node.runtimeID().library() == m_library,
                      "Attempt to remove node of foreign library from NodeSet.");
        removeSlot(position<U>, node.runtimeID().node());
    }

    // As remove of the typed handle; an ID of no member type is an internal
    // error, also while the set is unbound.
    void remove(RuntimeNodeID id)
    {
        QUILLO_ASSERT(id, "Removing null runtime node ID from node set.");
        QUILLO_ASSERT(m_library == unbound || id.library() == m_library,
                      "Removing runtime node ID of another library from node set.");
        const std::size_t member = memberOfType(id.type());
        QUILLO_ASSERT(member < memberCount, "Attempt to remove wrong node type from NodeSet.");
        removeSlot(member, id.node());
    }

    // Empties the set and unbinds it; copies keep their nodes.
    void removeAll()
    {
        for (auto& set : m_typeSet)
            set = SmallIntegerSet();
        m_library = unbound;
    }

    // Membership ("in"): false for a node of another library or of a type
    // that is no member; never fails.
    template <class U>
    bool contains(Node<U> node) const
    {
        if constexpr (isMember<U>)
            return node.runtimeID().library() == m_library && m_typeSet[position<U>].contains(node.runtimeID().node());
        else
            return false;
    }
    bool contains(RuntimeNodeID id) const
    {
        if (!id || id.library() != m_library)
            return false;
        const std::size_t member = memberOfType(id.type());
        return member < memberCount && m_typeSet[member].contains(id.node());
    }
    template <class... U>
    bool contains(const MultiTypes<U...>& item) const
    {
        return item.visit([&](auto node) { return contains(node); });
    }

    std::uint64_t count() const
    {
        std::uint64_t total = 0;
        for (const auto& set : m_typeSet)
            total += set.length();
        return total;
    }
    bool empty() const { return count() == 0; }

    // The bound library index, 0xFFFF while unbound.
    std::uint16_t libraryIndex() const { return m_library; }

    // The value stored for a slot index: the slot index itself.
    static constexpr std::uint64_t toIndex(std::uint64_t slot) { return slot; }

    // The slot indices held for member type U.
    template <class U>
        requires isMember<U>
    const SmallIntegerSet& slots() const
    {
        return m_typeSet[position<U>];
    }

    template <std::size_t I>
    TypeRange<I> typeRange() const
    {
        return TypeRange<I>(m_typeSet[I].byValue(), m_library);
    }
    ByItemRange byItem() const
    {
        std::array<SmallIntegerSet::ByValueRange, memberCount> values;
        for (std::size_t i = 0; i < memberCount; ++i)
            values[i] = m_typeSet[i].byValue();
        return ByItemRange(std::move(values), m_library);
    }

    // Calls f(Node<U>) for every member, in iteration order.
    template <class F>
    void forEach(F&& f) const
    {
        boost::mp11::mp_for_each<boost::mp11::mp_iota_c<memberCount>>([&](auto I) {
            using U = MemberAt<I>;
            const std::uint64_t base = std::uint64_t{m_library} << RuntimeNodeID::libraryShift
                | std::uint64_t{nodeTypeIndex<U>} << RuntimeNodeID::typeShift;
            for (std::uint64_t slot : m_typeSet[I].byValue())
                f(Node<U>(RuntimeNodeID::fromInteger(base | slot)));
        });
    }

    // The same binding and, per member type, the same slot indices.
    friend bool operator==(const NodeSet& a, const NodeSet& b)
    {
        return a.m_library == b.m_library && a.m_typeSet == b.m_typeSet;
    }

    std::uint64_t toHash() const
    {
        std::uint64_t folded = 0;
        for (const auto& set : m_typeSet)
            folded = folded * 0x100000001B3ull ^ set.toHash();
        return 33 * std::uint64_t{m_library} + folded;
    }

    // The member position of a type index; memberCount for no member.
    static constexpr std::size_t memberOfType(std::uint64_t typeIndex)
    {
        std::size_t member = memberCount;
        std::size_t i = 0;
        (void)((typeIndex == nodeTypeIndex<T> ? (member = i, true) : (++i, false)) || ...);
        return member;
    }

private:
    template <class, class>
    friend class NodeSetEdit;
    template <class>
    friend struct NodeSetUndo;

    template <std::size_t I>
    static Item makeItem(std::uint16_t library, std::uint64_t slot)
    {
        const auto id = RuntimeNodeID::fromInteger(std::uint64_t{library} << RuntimeNodeID::libraryShift
                                                   | std::uint64_t{nodeTypeIndex<MemberAt<I>>} << RuntimeNodeID::typeShift
                                                   | slot);
        return Item(Node<MemberAt<I>>(id));
    }

    // A slot that is not held changes nothing, and un-shares no storage.
    void removeSlot(std::size_t member, std::uint64_t slot)
    {
        if (!m_typeSet[member].contains(toIndex(slot)))
            return;
        m_typeSet[member].remove(toIndex(slot));
        if (empty())
            m_library = unbound;
    }

    std::uint16_t m_library = unbound;
    std::array<SmallIntegerSet, sizeof...(T)> m_typeSet;
};

template <class H>
struct IsNodeSet : std::false_type {};
template <class... T>
struct IsNodeSet<NodeSet<T...>> : std::true_type {};

// A set over all twenty node types, for graph walks.
using AnyNodeSet = boost::mp11::mp_rename<NodeDataTypes, NodeSet>;

} // namespace quillo

template <class... T>
struct std::hash<quillo::NodeSet<T...>> {
    std::size_t operator()(const quillo::NodeSet<T...>& set) const noexcept
    {
        return static_cast<std::size_t>(set.toHash());
    }
};
