#pragma once
// The operations of NodeContainer: every change of a container field is one
// write of the field with one pair of change records, preceded by the owner
// changes it makes on an owning field. While those owner changes are
// announced the field still shows its previous content; the records follow
// once the field holds the new one.
//
// Rules beyond the bare field kinds:
// - A removal from an owning field releases a node only when the field's
//   node owns it; a node owned by another node keeps its owner.
// - Removal by RuntimeNodeID turns the ID into a typed node first, so a null
//   ID or one of another type throws before anything changes.
// - A set write applies its changes to the field in place (NodeSetEdit), so
//   adding one node to a large set costs no copy of the set.
//
// The writes are instantiated once per container field in the store's
// sources (ContainerWriteTemplates.h); what runs inline here only turns the
// caller's nodes and sequences into the field's node types.
//
// Part of Library.h, which includes it; include that.
#include <cstddef>
#include <cstdint>
#include <ranges>
#include <type_traits>
#include <vector>

#include <boost/mp11/algorithm.hpp>

#include "librarybase/node/ForEachNode.h"
#include "librarybase/schema/NodeContainer.h"

namespace quillo::detail {

// Calls f with each element of the sequence (a copy of it for ranges of this
// layer, which walking consumes, and for views that only a modifiable value
// can walk); stops when f returns true.
template <class R, class F>
bool anyOf(const R& sequence, F&& f)
{
    const auto walk = [&](auto&& elements) {
        for (auto&& element : elements)
            if (f(element))
                return true;
        return false;
    };
    if constexpr (requires { sequence.save(); }) {
        auto copy = sequence.save();
        return walk(copy);
    } else if constexpr (std::ranges::range<const R>) {
        return walk(sequence);
    } else {
        // A view that can only be walked as a modifiable value.
        auto copy = sequence;
        return walk(copy);
    }
}

template <class R, class F>
void forEachOf(const R& sequence, F&& f)
{
    anyOf(sequence, [&](const auto& element) {
        f(element);
        return false;
    });
}

// The ByItemRange of a node set, whose members can be walked type by type.
template <class R>
concept NodeSetItemRange = requires { typename R::Set; } && std::is_same_v<R, typename R::Set::ByItemRange>;

// The nodes of a sequence in its order, each as the typed handle it was
// given as (null handles keep their type).
using NodeItems = std::vector<AnyNode>;

template <class V>
struct ItemRangeOfImpl {
    using type = void;
};
template <class U>
struct ItemRangeOfImpl<NodeMultiMap<U>> {
    using type = typename NodeMultiMap<U>::ItemRange;
};

// What kind of container field I of T is.
template <class T, std::size_t I>
inline constexpr bool containerOwning = FieldInfo<T, I>::role == FieldRole::ownedContainer;
template <class T, std::size_t I>
inline constexpr bool containerIsSet = IsNodeSet<FieldType<T, I>>::value;
template <class T, std::size_t I>
inline constexpr bool containerIsList = IsNodeList<FieldType<T, I>>::value;
template <class T, std::size_t I>
inline constexpr bool containerIsMultiMap = IsNodeMultiMap<FieldType<T, I>>::value;

template <class T, std::size_t I>
struct ContainerWrites {
    using Field = FieldInfo<T, I>;
    using Value = typename Field::Type;
    static constexpr bool owning = containerOwning<T, I>;
    static constexpr bool isSet = containerIsSet<T, I>;
    static constexpr bool isList = containerIsList<T, I>;
    static constexpr bool isMultiMap = containerIsMultiMap<T, I>;
    static_assert(isContainerRole(Field::role), "NodeContainer serves container fields");
    using Held = HeldNodeTypes<Value>;
    template <class U>
    static constexpr bool holds = boost::mp11::mp_contains<Held, U>::value;
    // A node of a type the field holds: the handle, or the union of the types.
    using HeldNode = boost::mp11::mp_apply<ConcreteType, Held>;

    static const Value& get(Node<T> holder) { return fieldRef<T, I>(holder); }

    // ---- the entries NodeContainer calls ------------------------------------

    template <class U>
    static void takeOwnership(Node<T> holder, Node<U> node)
    {
        static_assert(owning, "takeOwnership serves owning fields");
        static_assert(holds<U>, "the field holds no nodes of this type");
        takeOwnershipOf(holder, node);
    }

    template <class U>
    static void add(Node<T> holder, Node<U> node)
    {
        static_assert(isSet, "add of one node serves node-set fields");
        static_assert(holds<U>, "the field holds no nodes of this type");
        addOne(holder, node);
    }

    template <class R>
    static void addSequence(Node<T> holder, const R& nodes)
    {
        static_assert(isSet, "add of a sequence serves node-set fields");
        addItems(holder, itemsOf(nodes));
    }

    template <class U>
    static void remove(Node<T> holder, Node<U> node)
    {
        static_assert(isSet, "remove of one node serves node-set fields");
        static_assert(holds<U>, "the field holds no nodes of this type");
        removeOne(holder, node);
    }

    template <class R>
    static void removeSequence(Node<T> holder, const R& nodes)
    {
        static_assert(isSet || isList, "remove of a sequence serves node-set and node-list fields");
        if constexpr (isSet && NodeSetItemRange<R>)
            removeItems(holder, heldItemsOf(nodes));
        else
            removeItems(holder, itemsOf(nodes));
    }

    template <class U>
    static void append(Node<T> holder, Node<U> node)
    {
        static_assert(isList, "append serves node-list fields");
        static_assert(holds<U>, "the field holds no nodes of this type");
        appendOne(holder, node);
    }

    template <class U>
    static void addPair(Node<T> holder, const NodeID& key, Node<U> node)
    {
        static_assert(isMultiMap && holds<U>, "add of a keyed node serves node-multi-map fields");
        addKeyed(holder, key, node);
    }

    template <class U>
    static void removePair(Node<T> holder, const NodeID& key, Node<U> node)
    {
        static_assert(isMultiMap && holds<U>, "remove of a keyed node serves node-multi-map fields");
        removeKeyed(holder, key, node);
    }

    // ---- the writes, per field ------------------------------------------------

    // Adoption by the holder; a node owned by another node is an internal error.
    static void takeOwnershipOf(Node<T> holder, HeldNode node);

    // Node sets. A sequence is one write, none when it is empty; adding a node
    // of a type the field does not hold is an internal error. A removal of
    // items writes only when one of them is in the set.
    static void addOne(Node<T> holder, HeldNode node);
    static void addItems(Node<T> holder, const NodeItems& nodes);
    static void removeOne(Node<T> holder, HeldNode node);
    static void removeID(Node<T> holder, RuntimeNodeID id);
    static void removeAll(Node<T> holder);

    // Node sets and the node list (a list writes when an item is of the
    // member type; every occurrence of each item goes, first to last).
    static void removeItems(Node<T> holder, const NodeItems& nodes);

    // The node list.
    static void appendOne(Node<T> holder, HeldNode node);
    static void removeAt(Node<T> holder, std::uint64_t position);

    // Node multi-maps.
    static typename ItemRangeOfImpl<Value>::type getItems(Node<T> holder, const NodeID& key);
    static void addKeyed(Node<T> holder, const NodeID& key, HeldNode node);
    static void removeKeyed(Node<T> holder, const NodeID& key, HeldNode node);
    static void removeKey(Node<T> holder, const NodeID& key);

private:
    template <class R>
    static NodeItems itemsOf(const R& nodes)
    {
        NodeItems items;
        forEachOf(nodes, [&](const auto& element) {
            nodeVisit(element, [&](auto node) { items.emplace_back(node); });
        });
        return items;
    }

    // The items of another node set whose types this field holds, type by
    // type, ascending slot: a range of files costs nothing on a field of events.
    template <class R>
    static NodeItems heldItemsOf(const R& range)
    {
        using Members = typename R::Set::Members;
        NodeItems items;
        if (range.empty())
            return items;
        const std::uint16_t rangeLibrary = range.libraryIndex();
        boost::mp11::mp_for_each<boost::mp11::mp_transform<std::type_identity, Members>>([&](auto member) {
            using U = typename decltype(member)::type;
            if constexpr (holds<U>) {
                for (auto slots = range.template remainingSlots<U>(); !slots.empty(); slots.popFront())
                    items.emplace_back(Node<U>(RuntimeNodeID(rangeLibrary, nodeTypeIndex<U>, slots.front())));
            }
        });
        return items;
    }
};

} // namespace quillo::detail
