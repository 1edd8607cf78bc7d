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
// Part of Library.h, which includes it; include that.
#include <cstddef>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/Assert.h"
#include "librarybase/store/ChangeClosures.h"

namespace quillo {

namespace detail {

// The steps after the field holds its new value; "previous" is the value it
// replaced.
template <class T, std::size_t I>
void finishFieldWrite(Library& library, Node<T> node, FieldType<T, I>&& previous)
{
    using Field = FieldInfo<T, I>;
    using V = typename Field::Type;
    if constexpr (Field::role == FieldRole::ownedNode) {
        const V current = library.getData<T>(node.runtimeID()).*Field::member;
        if (previous != current) {
            if (previous) {
                QUILLO_ASSERT(ownerID(previous) == node.runtimeID(),
                              "Released node is not owned by the node that held it.");
                library.setOwner(previous, RuntimeNodeID());
            }
            if (current)
                library.setOwner(current, node.runtimeID());
        }
    }
    if constexpr (NodeURLTraits<T>::isLocationField(I))
        library.updateURLMap(node);
    if (library.hasChangeListeners<T>())
        library.emitChange(node, I, std::make_shared<const ValueClosure<V>>(std::move(previous)));
}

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
    // Fetched again: the modifier's owner changes may have moved the slots.
    std::swap(library.getData<T>(node.runtimeID()).*Field::member, working);
    finishFieldWrite<T, I>(library, node, std::move(working));
}

// ---- the reads and writes behind the generated accessors --------------------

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

// The write behind every value, flag-set and single-node setter: the value
// replaces the field's, with the steps of finishFieldWrite. A reference to a
// node of another library is refused before anything changes
// (std::runtime_error).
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
    finishFieldWrite<T, I>(library, node, std::move(previous));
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
