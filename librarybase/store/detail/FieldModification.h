#pragma once
// modifyField: the one tracked write of a node field. It applies a modifier
// to a working copy of the field, puts the result in place, keeps owners
// (owning single-node fields) and the URL map (location fields) in step,
// and then announces the change: NodeChange on the node type's change
// signal, then GenericNodeChange on the library-wide one. Nothing compares
// old and new values; every call announces a change.
//
// Listeners run synchronously after the field, the owners and the URL map
// have their final state. They may read and change anything, this field
// included; such a nested change is announced completely before the
// announcement that caused it goes on. The previous value is kept only when
// somebody listens.
//
// The reads and the modifier run inline; the steps after the modifier are
// instantiated once per field in the store's sources (LibraryTemplates.h).
//
// Part of Library.h, which includes it; include that.
#include <cstddef>
#include <type_traits>
#include <utility>

namespace quillo {

namespace detail {

// The field write after a modifier made the new value: "working" goes into
// the field, the value it replaces gets the steps of every field write.
template <class T, std::size_t I>
void commitFieldWrite(Library& library, Node<T> node, FieldType<T, I>&& working);

// modifyField by field index. The modifier either changes the working copy
// in place (void(V&)) or maps the old value to the new one (V(V)). When it
// throws, the field keeps its value and nothing is announced.
template <class T, std::size_t I, class Modifier>
void modifyFieldAt(Node<T> node, Modifier&& modifier)
{
    using Field = FieldInfo<T, I>;
    using V = typename Field::Type;
    Library& library = Library::forNode(node.runtimeID());
    V working = library.getData<T>(node.runtimeID()).*Field::member;
    if constexpr (std::is_invocable_v<Modifier&, V&> && std::is_void_v<std::invoke_result_t<Modifier&, V&>>)
        modifier(working);
    else
        working = modifier(std::move(working));
    commitFieldWrite<T, I>(library, node, std::move(working));
}

// ---- the reads behind the generated accessors --------------------------------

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

// The write of one flag: only when the member's bit differs from "value".
template <class T, std::size_t I, class E>
void setFlag(const Node<T>& node, E flag, bool value)
{
    if (fieldRef<T, I>(node).has(flag) == value)
        return;
    modifyFieldAt<T, I>(node, [flag, value](FieldType<T, I>& flags) { flags.set(flag, value); });
}

} // namespace detail

// The tracked write of field F (a Field enumerator, such as
// FileNodeData::Field::localFlags) of the node.
template <auto F, class Modifier>
void modifyField(Node<typename DataOfFieldEnum<decltype(F)>::type> node, Modifier&& modifier)
{
    using T = typename DataOfFieldEnum<decltype(F)>::type;
    detail::modifyFieldAt<T, static_cast<std::size_t>(F)>(node, std::forward<Modifier>(modifier));
}

} // namespace quillo
