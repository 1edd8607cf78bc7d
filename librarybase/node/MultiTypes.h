#pragma once
// MultiTypes<A, B, ...>: a tagged union of typed node handles whose kind is
// the member's position in the list; concreteType turns a RuntimeNodeID into
// a typed handle or such a union, and nodeVisit calls a generic operation
// with the typed handle held.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/mp11/algorithm.hpp>

#include "core/Assert.h"
#include "librarybase/node/Node.h"

namespace quillo {

template <class... T>
class MultiTypes : public std::variant<Node<T>...> {
    static_assert(sizeof...(T) >= 2, "a union needs at least two member types");
    static_assert(boost::mp11::mp_is_set<boost::mp11::mp_list<T...>>::value, "member types must be distinct");

public:
    using Variant = std::variant<Node<T>...>;
    using Members = boost::mp11::mp_list<T...>;
    static constexpr std::size_t memberCount = sizeof...(T);

    // Kind 0 holding the null handle.
    constexpr MultiTypes() = default;
    template <class U>
        requires boost::mp11::mp_contains<Members, U>::value
    constexpr MultiTypes(Node<U> node) : Variant(std::in_place_type<Node<U>>, node)
    {
    }

    template <class U>
    static constexpr bool isMember = boost::mp11::mp_contains<Members, U>::value;

    // The position of the held member type in the list.
    std::size_t kind() const { return this->index(); }
    // The held member's kind word ("event", "shoeBoxFolder", ...).
    std::string_view kindName() const
    {
        return visit([](auto node) { return NodeTypeTraits<typename decltype(node)::Data>::kind; });
    }

    template <class U>
    bool holds() const
    {
        return std::holds_alternative<Node<U>>(variant());
    }
    // The held handle as a Node<U>; any other kind held is an internal error.
    template <class U>
    Node<U> get() const
    {
        const Node<U>* node = std::get_if<Node<U>>(&variant());
        QUILLO_ASSERT(node, "Accessing a node union as a kind it does not hold.");
        return *node;
    }

    RuntimeNodeID runtimeID() const
    {
        return visit([](auto node) { return node.runtimeID(); });
    }
    explicit operator bool() const { return static_cast<bool>(runtimeID()); }
    std::uint64_t toHash() const { return runtimeID().toHash() ^ ((kind() + 1) * 0x9E3779B97F4A7C15ull); }
    std::string toString() const
    {
        return visit([](auto node) { return node.toString(); });
    }

    // Calls f with the held typed handle and returns its result.
    template <class F>
    decltype(auto) visit(F&& f) const
    {
        return std::visit(std::forward<F>(f), variant());
    }

    const Variant& variant() const { return *this; }

    // Kinds first, then the handles.
    friend bool operator==(const MultiTypes& a, const MultiTypes& b) { return a.variant() == b.variant(); }
};

template <class List>
using MultiTypesOf = boost::mp11::mp_rename<List, MultiTypes>;

// A node of any of the twenty types; its kind is the type index.
using AnyNode = MultiTypesOf<NodeDataTypes>;

// The node type of the node held (its kind).
template <class U = AnyNode>
NodeType nodeType(const U& node)
{
    return static_cast<NodeType>(node.kind());
}

// The typed result over a list of allowed types: the handle itself for one
// type, the union for several.
template <class... T>
struct ConcreteTypeImpl {
    using type = MultiTypes<T...>;
};
template <class T>
struct ConcreteTypeImpl<T> {
    using type = Node<T>;
};
template <class... T>
using ConcreteType = typename ConcreteTypeImpl<T...>::type;

// The typed result for the ID, or nothing when the ID is null or of a type
// not in the list. Reads only the ID's bits.
template <class... T>
std::optional<ConcreteType<T...>> tryConcreteType(RuntimeNodeID id)
{
    std::optional<ConcreteType<T...>> result;
    if (id)
        (void)((id.type() == nodeTypeIndex<T> ? (result.emplace(Node<T>(id)), true) : false) || ...);
    return result;
}

// As tryConcreteType, but throws std::runtime_error: "Accessing null runtime
// node ID." for the null ID, "Unsupported type in collection" for another type.
template <class... T>
ConcreteType<T...> concreteType(RuntimeNodeID id)
{
    if (!id)
        throw std::runtime_error("Accessing null runtime node ID.");
    auto result = tryConcreteType<T...>(id);
    if (!result)
        throw std::runtime_error("Unsupported type in collection");
    return *result;
}

namespace detail {
template <class... T>
MultiTypes<T...> concreteAnyNode(boost::mp11::mp_list<T...>, RuntimeNodeID id)
{
    return concreteType<T...>(id);
}
} // namespace detail

// The typed handle of a node of any type, with the exceptions of concreteType.
template <class List = NodeDataTypes>
MultiTypesOf<List> concreteAnyNode(RuntimeNodeID id)
{
    return detail::concreteAnyNode(List{}, id);
}

template <class T, class F>
decltype(auto) nodeVisit(Node<T> node, F&& f)
{
    return std::forward<F>(f)(node);
}

template <class... T, class F>
decltype(auto) nodeVisit(const MultiTypes<T...>& node, F&& f)
{
    return node.visit(std::forward<F>(f));
}

} // namespace quillo

template <class... T>
struct std::hash<quillo::MultiTypes<T...>> {
    std::size_t operator()(const quillo::MultiTypes<T...>& node) const noexcept
    {
        return static_cast<std::size_t>(node.toHash());
    }
};
