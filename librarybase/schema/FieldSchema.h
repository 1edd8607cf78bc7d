#pragma once
// The vocabulary of the node schema tables: a field's role, its storage
// scope and how readers treat its absence, and the compile-time field
// descriptors FieldInfo<T, index> that the tables generate.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include <boost/mp11/algorithm.hpp>
#include <boost/mp11/list.hpp>

namespace quillo {

enum class FieldRole : std::uint8_t {
    value,              // a plain value
    flags,              // a flag word (FlagSet)
    ownedNode,          // one node handle whose node the holder owns
    reference,          // one node handle (or node union) that only refers
    ownedContainer,     // a node set, list or multi-map whose nodes the holder owns
    referenceContainer, // a node set that only refers
};

enum class FieldScope : std::uint8_t {
    shared,  // in revisions, in the peer API and in the catalog files
    local,   // only in this installation's catalog files
    runtime, // kept in memory only, rebuilt at run time
};

enum class FieldRead : std::uint8_t {
    required, // a stored record must carry it
    optional, // an absent field takes its initial value
    notRead,  // never read from stored records
};

constexpr bool isOwningRole(FieldRole role) { return role == FieldRole::ownedNode || role == FieldRole::ownedContainer; }
constexpr bool isContainerRole(FieldRole role)
{
    return role == FieldRole::ownedContainer || role == FieldRole::referenceContainer;
}
constexpr bool isNodeRole(FieldRole role) { return role != FieldRole::value && role != FieldRole::flags; }

// Per node data type: fieldCount, Fields (one descriptor per field in
// declaration order) and Owners (the types that may own its nodes, in the
// order of the typed owner result).
template <class T>
struct NodeSchema;

// One field of node data type T at declaration index I. Members: Data,
// Type, index, name, role, scope, read, member (pointer to member) and
// initialValue().
template <class T, std::size_t I>
struct FieldInfo : boost::mp11::mp_at_c<typename NodeSchema<T>::Fields, I> {};

template <class T>
inline constexpr std::size_t fieldCount = NodeSchema<T>::fieldCount;

template <class T, std::size_t I>
using FieldType = typename FieldInfo<T, I>::Type;

template <class T>
using OwnerTypes = typename NodeSchema<T>::Owners;

// Calls f(FieldInfo<T, I>{}) for every field of T in declaration order.
template <class T, class F>
constexpr void forEachField(F&& f)
{
    boost::mp11::mp_for_each<boost::mp11::mp_iota_c<fieldCount<T>>>([&](auto I) { f(FieldInfo<T, I>{}); });
}

// The field name of a field index, empty beyond the last field.
template <class T>
constexpr std::string_view fieldName(std::size_t index)
{
    std::string_view result;
    forEachField<T>([&](auto field) {
        if (field.index == index)
            result = field.name;
    });
    return result;
}

} // namespace quillo
