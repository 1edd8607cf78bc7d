#pragma once
// Node<T>: the typed handle of one node of a loaded library. It holds only
// the node's RuntimeNodeID (8 bytes); every field access goes to the node
// store through the thread's table of libraries. The field getters and
// setters come from the node schema (NodeAccessors<T>, specialised there).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "librarybase/node/NodeID.h"
#include "librarybase/node/NodeTypes.h"

namespace quillo {

// The field accessors of Node<T>; specialised for every node data type by
// the node schema. Empty here so that Node<T> stays one word.
template <class T>
class NodeAccessors;

namespace detail {
[[noreturn]] void failNodeTypeMismatch(std::string_view typeName, RuntimeNodeID id);
}

template <class T>
class Node : public NodeAccessors<T> {
public:
    using Data = T;
    static constexpr std::uint16_t typeIndex = nodeTypeIndex<T>;

    constexpr Node() = default;
    // The null ID gives the null handle; an ID of another node type is an internal error.
    explicit Node(RuntimeNodeID id) : m_id(id)
    {
        if (id && id.type() != typeIndex) [[unlikely]]
            detail::failNodeTypeMismatch(NodeTypeTraits<T>::typeName, id);
    }

    constexpr RuntimeNodeID runtimeID() const { return m_id; }
    constexpr explicit operator bool() const { return static_cast<bool>(m_id); }
    constexpr std::uint64_t toHash() const { return m_id.toHash(); }
    // The kind word followed by the ID's text, for example "file(0:6:17)".
    std::string toString() const { return fmt::format("{}{}", NodeTypeTraits<T>::kind, m_id); }

    friend constexpr bool operator==(const Node& a, const Node& b) { return a.m_id == b.m_id; }

private:
    RuntimeNodeID m_id;
};

template <class H>
struct IsNodeHandle : std::false_type {};
template <class T>
struct IsNodeHandle<Node<T>> : std::true_type {};

// The node data type of a node data type or of a handle type.
template <class T>
struct NodeDataOfImpl {
    using type = T;
};
template <class T>
struct NodeDataOfImpl<Node<T>> {
    using type = T;
};
template <class T>
using NodeDataOf = typename NodeDataOfImpl<T>::type;

// Whether the ID names a node of type T (given as data or handle type); the
// null ID never does. Reads only the ID's type bits.
template <class T>
constexpr bool isType(RuntimeNodeID id)
{
    return id && id.type() == nodeTypeIndex<NodeDataOf<T>>;
}

// The handle of the ID when it names a node of type T, else the null handle.
template <class T>
Node<NodeDataOf<T>> as(RuntimeNodeID id)
{
    return isType<T>(id) ? Node<NodeDataOf<T>>(id) : Node<NodeDataOf<T>>();
}

} // namespace quillo

template <class T>
struct std::hash<quillo::Node<T>> {
    std::size_t operator()(const quillo::Node<T>& node) const noexcept { return static_cast<std::size_t>(node.toHash()); }
};

template <class T>
struct fmt::formatter<quillo::Node<T>> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const quillo::Node<T>& node, Context& ctx) const
    {
        return fmt::format_to(ctx.out(), "{}{}", quillo::NodeTypeTraits<T>::kind, node.runtimeID());
    }
};
