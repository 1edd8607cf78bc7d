#pragma once
// NodeSet<T...>: an unordered set of nodes of one library over one to five
// node types, held as the bound library index (0xFFFF while unbound) and one
// copy-on-write set of slot indices per member type. Copies share storage
// until one of them changes. Iteration goes member type by member type in
// declaration order, then by ascending slot index.
#include <array>
#include <cstddef>
#include <cstdint>

#include <boost/mp11/algorithm.hpp>

#include "base/containers/SmallIntegerSet.h"
#include "core/Assert.h"
#include "librarybase/node/MultiTypes.h"
#include "librarybase/node/Node.h"

namespace quillo {

template <class... T>
class NodeSet {
    static_assert(sizeof...(T) >= 1, "a node set has at least one member type");

public:
    using Members = boost::mp11::mp_list<T...>;
    // An element: the typed handle, or the union of the member types.
    using Item = ConcreteType<T...>;
    static constexpr std::uint16_t unbound = 0xFFFF;

    template <class U>
    static constexpr bool isMember = boost::mp11::mp_contains<Members, U>::value;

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
        m_typeSet[position<U>].insert(id.node());
    }

    template <class... U>
    void add(const MultiTypes<U...>& item)
    {
        item.visit([this](auto node) { add(node); });
    }

    // False for a node of another library or of a type that is no member.
    template <class U>
    bool contains(Node<U> node) const
    {
        if constexpr (isMember<U>)
            return node && node.runtimeID().library() == m_library && m_typeSet[position<U>].contains(node.runtimeID().node());
        else
            return false;
    }
    bool contains(RuntimeNodeID id) const
    {
        if (!id || id.library() != m_library)
            return false;
        bool found = false;
        (void)(((id.type() == nodeTypeIndex<T>) && (found = m_typeSet[position<T>].contains(id.node()), true)) || ...);
        return found;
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

    // The slot indices held for member type U.
    template <class U>
        requires isMember<U>
    const SmallIntegerSet& slots() const
    {
        return m_typeSet[position<U>];
    }

    // Calls f(Node<U>) for every member, in iteration order.
    template <class F>
    void forEach(F&& f) const
    {
        boost::mp11::mp_for_each<boost::mp11::mp_iota_c<sizeof...(T)>>([&](auto I) {
            using U = boost::mp11::mp_at_c<Members, I>;
            const std::uint64_t base = std::uint64_t{m_library} << 54 | std::uint64_t{nodeTypeIndex<U>} << 44;
            for (std::uint64_t slot : m_typeSet[I].byValue())
                f(Node<U>(RuntimeNodeID::fromInteger(base | slot)));
        });
    }

    // The same binding and, per member type, the same slot indices.
    friend bool operator==(const NodeSet& a, const NodeSet& b)
    {
        return a.m_library == b.m_library && a.m_typeSet == b.m_typeSet;
    }

private:
    template <class U>
    static constexpr std::size_t position = boost::mp11::mp_find<Members, U>::value;

    std::uint16_t m_library = unbound;
    std::array<SmallIntegerSet, sizeof...(T)> m_typeSet;
};

} // namespace quillo
