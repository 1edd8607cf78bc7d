#pragma once
// Which node types own which, derived at compile time from the owning
// fields of the schema tables, and which types have URL-carrying nodes
// below them (the URL-map update walks only into those).
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <boost/mp11/algorithm.hpp>

#include "librarybase/node/ForEachNode.h"
#include "librarybase/schema/NodeData.h"

namespace quillo {

// Bit U is set when a field of T owns nodes of type index U.
template <class T>
constexpr std::uint32_t ownedTypeMask()
{
    std::uint32_t mask = 0;
    forEachField<T>([&](auto field) {
        using Field = decltype(field);
        if constexpr (isOwningRole(Field::role)) {
            boost::mp11::mp_for_each<boost::mp11::mp_transform<std::type_identity, HeldNodeTypes<typename Field::Type>>>(
                [&](auto held) { mask |= std::uint32_t{1} << nodeTypeIndex<typename decltype(held)::type>; });
        }
    });
    return mask;
}

namespace detail {

template <class... T>
constexpr std::array<std::uint32_t, nodeTypeCount> ownershipMatrix(boost::mp11::mp_list<T...>)
{
    return {ownedTypeMask<T>()...};
}

template <class... T>
constexpr std::uint32_t urlTypeMask(boost::mp11::mp_list<T...>)
{
    return ((NodeURLTraits<T>::ownURL ? std::uint32_t{1} << nodeTypeIndex<T> : 0u) | ...);
}

// Types with a URL-carrying node somewhere in their owned subtree (themselves included).
constexpr std::uint32_t reachesURLMask()
{
    constexpr auto owns = ownershipMatrix(NodeDataTypes{});
    std::uint32_t reaches = urlTypeMask(NodeDataTypes{});
    for (std::size_t round = 0; round < nodeTypeCount; ++round)
        for (std::size_t t = 0; t < nodeTypeCount; ++t)
            if (owns[t] & reaches)
                reaches |= std::uint32_t{1} << t;
    return reaches;
}

} // namespace detail

inline constexpr std::array<std::uint32_t, nodeTypeCount> nodeOwnershipMatrix = detail::ownershipMatrix(NodeDataTypes{});

// Whether the URL-map update of a T node has anything to do.
template <class T>
inline constexpr bool reachesURLNodes = (detail::reachesURLMask() >> nodeTypeIndex<T>) & 1;

} // namespace quillo
