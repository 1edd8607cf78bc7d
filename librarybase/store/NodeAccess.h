#pragma once
// Node access through handles: the library, record, identity and owner of a
// node, and the field reads and writes behind the generated getters and
// setters of Node<T>. Every access resolves the handle through the thread's
// table of libraries, with the checks of Library::forNode.
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/Assert.h"
#include "librarybase/store/Library.h"

namespace quillo {

// The library of the node; null when it has been purged. A null handle, an
// empty table and an index past its end are internal errors.
template <class T>
Library* library(Node<T> node)
{
    QUILLO_ASSERT(node, "Accessing null node");
    return Library::get(node.runtimeID().library());
}

// The slot of the node, with the checks of every node access.
template <class T>
NodeSlot<T>& nodeSlot(Node<T> node)
{
    return Library::forNode(node.runtimeID()).template slot<T>(node.runtimeID().node());
}

// The node's record, read-only; valid until the next node of type T is
// created in its library.
template <class T>
const T& data(Node<T> node)
{
    return nodeSlot(node).data;
}

// The node's NodeID; the empty ID for the null handle.
template <class T>
NodeID id(Node<T> node)
{
    return node ? nodeSlot(node).id : NodeID();
}

template <class... T>
NodeID id(const MultiTypes<T...>& node)
{
    return node.visit([](auto held) { return id(held); });
}

// The owner's RuntimeNodeID; null when the node is unowned.
template <class T>
RuntimeNodeID ownerID(Node<T> node)
{
    return nodeSlot(node).owner;
}

// The owner typed by T's owner list (see Library::getOwner).
template <class T>
OwnerOf<T> owner(Node<T> node)
{
    return Library::forNode(node.runtimeID()).getOwner(node);
}

// The owner when it is of type O, else the null handle.
template <class O, class T>
Node<O> tryGetOwner(Node<T> node)
{
    return as<O>(ownerID(node));
}

namespace detail {

// Field reads go straight to the slot: two array indexings and the checks.
template <class T, std::size_t I>
const FieldType<T, I>& fieldRef(const Node<T>& node)
{
    return nodeSlot(node).data.*FieldInfo<T, I>::member;
}

template <class T, std::size_t I, class V>
V readField(const Node<T>& node)
{
    static_assert(std::is_same_v<V, FieldType<T, I>>);
    return nodeSlot(node).data.*FieldInfo<T, I>::member;
}

// A node handle (or union) that belongs to another library than the holder.
template <class V>
bool refersToOtherLibrary(const V& value, RuntimeNodeID holder)
{
    bool other = false;
    forEachNodeIn(value, [&](auto node) { other = other || node.runtimeID().library() != holder.library(); });
    return other;
}

[[noreturn]] void failForeignReference(std::string_view holder, std::string_view field, std::string_view target);

// The write behind every value, flag-word and single-node setter: stores the
// value; for an owning single-node field, when the node changes, releases
// the previous node (which this node must own) and adopts the new one; after
// a location field re-derives the node's URL. A reference to a node of
// another library is refused before anything changes (std::runtime_error).
template <class T, std::size_t I, class V>
void writeField(const Node<T>& node, V value)
{
    using Field = FieldInfo<T, I>;
    static_assert(std::is_same_v<V, typename Field::Type>);
    Library& library = Library::forNode(node.runtimeID());
    if constexpr (Field::role == FieldRole::reference) {
        if (refersToOtherLibrary(value, node.runtimeID()))
            failForeignReference(node.toString(), Field::name, value.toString());
    }
    V previous = std::exchange(library.getData<T>(node.runtimeID()).*Field::member, std::move(value));
    if constexpr (Field::role == FieldRole::ownedNode) {
        const V current = library.getData<T>(node.runtimeID()).*Field::member;
        if (previous != current) {
            if (previous) {
                QUILLO_ASSERT(ownerID(previous) == node.runtimeID(), "Released node is not owned by the node that held it.");
                library.setOwner(previous, RuntimeNodeID());
            }
            if (current)
                library.setOwner(current, node.runtimeID());
        }
    }
    if constexpr (NodeURLTraits<T>::isLocationField(I))
        library.updateURLMap(node);
}

} // namespace detail

// ---- slot URL accessors ------------------------------------------------------

namespace detail {
[[noreturn]] void throwNoURL(std::string_view kind);
}

template <class T>
URLNode SlotURLAccessors<T>::tryGetURL() const
{
    const Node<T>& node = static_cast<const Node<T>&>(*this);
    return Library::forNode(node.runtimeID()).template getNodeURL<T>(node.runtimeID());
}

template <class T>
URLNode SlotURLAccessors<T>::url() const
{
    const URLNode result = tryGetURL();
    if (!result)
        detail::throwNoURL(NodeTypeTraits<T>::kind);
    return result;
}

} // namespace quillo
