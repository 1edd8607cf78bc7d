#pragma once
// Node access through handles: the library, record, identity and owner of a
// node, and its slot URL. Every access resolves the handle through the
// thread's table of libraries, with the checks of Library::forNode. The
// field reads and writes behind the generated getters and setters are in
// FieldModification.h.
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
