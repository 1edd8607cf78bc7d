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
// Part of Library.h, which includes it; include that.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ranges>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/mp11/algorithm.hpp>

#include "core/Assert.h"
#include "librarybase/node/NodeContainer.h"
#include "librarybase/node/NodeSetEdit.h"
#include "librarybase/store/ChangeClosures.h"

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

template <class T, std::size_t I>
struct ContainerWrites {
    using Field = FieldInfo<T, I>;
    using Value = typename Field::Type;
    static constexpr bool owning = Field::role == FieldRole::ownedContainer;
    static constexpr bool isSet = IsNodeSet<Value>::value;
    static constexpr bool isList = IsNodeList<Value>::value;
    static constexpr bool isMultiMap = IsNodeMultiMap<Value>::value;
    static_assert(isContainerRole(Field::role), "NodeContainer serves container fields");
    using Held = HeldNodeTypes<Value>;
    template <class U>
    static constexpr bool holds = boost::mp11::mp_contains<Held, U>::value;

    static const Value& get(Node<T> holder) { return fieldRef<T, I>(holder); }

    // ---- ownership steps -------------------------------------------------

    template <class U>
    static void takeOwnership(Node<T> holder, Node<U> node)
    {
        static_assert(owning, "takeOwnership serves owning fields");
        QUILLO_ASSERT(node, "Taking owership of null node!?");
        QUILLO_ASSERT(node.runtimeID().library() == holder.runtimeID().library(),
                      "Inserting node from foreign library instance.");
        const RuntimeNodeID owner = ownerID(node);
        if (owner == holder.runtimeID())
            return;
        QUILLO_ASSERT(!owner, "Node still owned by another node.");
        Library::forNode(holder.runtimeID()).setOwner(node, holder.runtimeID());
    }

    // The step after a node went in: adoption, or the library check of a
    // referencing field.
    template <class U>
    static void adopt(Node<T> holder, Node<U> node)
    {
        if constexpr (owning)
            takeOwnership(holder, node);
        else
            QUILLO_ASSERT(node.runtimeID().library() == holder.runtimeID().library(),
                          "Inserting node from foreign library.");
    }

    // The step after a node went out of an owning field: it is released
    // when the holder owns it.
    template <class U>
    static void release(Library& library, Node<T> holder, Node<U> node)
    {
        if constexpr (owning) {
            QUILLO_ASSERT(node, "Called setOwner with null node.");
            QUILLO_ASSERT(node.runtimeID().library() == library.index(),
                          "Setting owner for node that is not part of this library!?");
            if (ownerID(node) == holder.runtimeID())
                library.setOwner(node, RuntimeNodeID());
        }
    }

    // ---- node-set writes -------------------------------------------------

    // One set write: body(library, edit) collects the changes and makes the
    // owner changes; then the changes go into the field in place and the
    // records follow.
    template <class Body>
    static void setWrite(Node<T> holder, Body&& body)
    {
        static_assert(isSet);
        Library& library = Library::forNode(holder.runtimeID());
        const RuntimeNodeID id = holder.runtimeID();
        auto base = [&library, id]() -> const Value& { return library.getData<T>(id).*Field::member; };
        NodeSetEdit<Value, decltype(base)> edit(base);
        body(library, edit);
        Value& field = library.getData<T>(id).*Field::member;
        if (!library.hasChangeListeners<T>()) {
            edit.applyTo(field, nullptr);
            return;
        }
        auto closure = std::make_shared<SetChangeClosure<Value>>();
        edit.applyTo(field, &closure->undo);
        closure->after = field;
        library.emitChange(holder, I, std::move(closure));
    }

    template <class Edit, class U>
    static void insertStep(Node<T> holder, Edit& edit, Node<U> node)
    {
        if constexpr (holds<U>) {
            edit.add(node);
            adopt(holder, node);
        } else {
            QUILLO_UNREACHABLE("Adding a node of a type the field does not hold.");
        }
    }

    template <class Edit, class U>
    static void removeStep(Library& library, Node<T> holder, Edit& edit, Node<U> node)
    {
        if constexpr (holds<U>) {
            edit.remove(node);
            release(library, holder, node);
        }
    }

    template <class U>
    static void add(Node<T> holder, Node<U> node)
    {
        static_assert(isSet, "add of one node serves node-set fields");
        static_assert(holds<U>, "the field holds no nodes of this type");
        QUILLO_ASSERT(node, "Adding null node.");
        setWrite(holder, [&](Library&, auto& edit) { insertStep(holder, edit, node); });
    }

    template <class R>
    static void addSequence(Node<T> holder, const R& nodes)
    {
        static_assert(isSet, "add of a sequence serves node-set fields");
        if (!anyOf(nodes, [](const auto&) { return true; }))
            return;
        setWrite(holder, [&](Library&, auto& edit) {
            forEachOf(nodes, [&](const auto& element) {
                nodeVisit(element, [&](auto node) { insertStep(holder, edit, node); });
            });
        });
    }

    template <class U>
    static void remove(Node<T> holder, Node<U> node)
    {
        static_assert(isSet, "remove of one node serves node-set fields");
        static_assert(holds<U>, "the field holds no nodes of this type");
        QUILLO_ASSERT(node, "Removing null node.");
        setWrite(holder, [&](Library& library, auto& edit) { removeStep(library, holder, edit, node); });
    }

    static void removeID(Node<T> holder, RuntimeNodeID id)
    {
        static_assert(isSet, "remove by RuntimeNodeID serves node-set fields");
        // Throws for a null ID and an ID of another type, before any change.
        const auto typed = boost::mp11::mp_apply<TryConcreteTypeOrThrow, Held>::from(id);
        setWrite(holder, [&](Library& library, auto& edit) {
            nodeVisit(typed, [&](auto node) { removeStep(library, holder, edit, node); });
        });
    }

    template <class R>
    static void removeSequence(Node<T> holder, const R& nodes)
    {
        if constexpr (isSet) {
            if constexpr (NodeSetItemRange<R>)
                removeSetRange(holder, nodes);
            else
                removeSetSequence(holder, nodes);
        } else if constexpr (isList) {
            removeListSequence(holder, nodes);
        } else {
            static_assert(isSet || isList, "remove of a sequence serves node-set and node-list fields");
        }
    }

    // Writes only when an element is held; the removal walks every element.
    template <class R>
    static void removeSetSequence(Node<T> holder, const R& nodes)
    {
        const bool anyHeld = anyOf(nodes, [&](const auto& element) {
            return nodeVisit(element, [&](auto node) { return get(holder).contains(node); });
        });
        if (!anyHeld)
            return;
        setWrite(holder, [&](Library& library, auto& edit) {
            forEachOf(nodes, [&](const auto& element) {
                nodeVisit(element, [&](auto node) { removeStep(library, holder, edit, node); });
            });
        });
    }

    // The same for the items of another node set, walking only the member
    // types this field holds: a range of files costs nothing on a field of
    // events. The order is the range's: type by type, ascending slot.
    template <class R>
    static void removeSetRange(Node<T> holder, const R& range)
    {
        using Members = typename R::Set::Members;
        const std::uint16_t rangeLibrary = range.libraryIndex();
        auto walk = [&](auto&& onNode) {
            bool stop = false;
            boost::mp11::mp_for_each<boost::mp11::mp_transform<std::type_identity, Members>>([&](auto member) {
                using U = typename decltype(member)::type;
                if constexpr (holds<U>) {
                    for (auto slots = range.template remainingSlots<U>(); !stop && !slots.empty(); slots.popFront())
                        stop = onNode(Node<U>(RuntimeNodeID(rangeLibrary, nodeTypeIndex<U>, slots.front())));
                }
            });
            return stop;
        };
        if (range.empty() || !walk([&](auto node) { return get(holder).contains(node); }))
            return;
        setWrite(holder, [&](Library& library, auto& edit) {
            walk([&](auto node) {
                removeStep(library, holder, edit, node);
                return false;
            });
        });
    }

    static void removeAll(Node<T> holder)
    {
        static_assert(isSet, "removeAll serves node-set fields");
        if (get(holder).empty())
            return;
        setWrite(holder, [&](Library& library, auto& edit) {
            if constexpr (owning) {
                const Value members = get(holder);
                members.forEach([&](auto node) { release(library, holder, node); });
            }
            edit.removeAll();
        });
    }

    // ---- the node-list field ----------------------------------------------

    template <class U>
    static void append(Node<T> holder, Node<U> node)
    {
        static_assert(isList, "append serves node-list fields");
        static_assert(holds<U>, "the field holds no nodes of this type");
        modifyFieldAt<T, I>(holder, [&](Value& list) {
            list.insert(node, list.length());
            takeOwnership(holder, node);
        });
    }

    static void removeAt(Node<T> holder, std::uint64_t position)
    {
        static_assert(isList, "remove at a position serves node-list fields");
        modifyFieldAt<T, I>(holder, [&](Value& list) {
            const auto item = list[position];
            release(Library::forNode(holder.runtimeID()), holder, item);
            list.remove(position);
        });
    }

    // Writes when an element is of the member type; every occurrence of
    // each element goes, first to last.
    template <class R>
    static void removeListSequence(Node<T> holder, const R& nodes)
    {
        const bool anyOfType = anyOf(nodes, [](const auto& element) {
            return nodeVisit(element, [](auto node) { return holds<typename decltype(node)::Data>; });
        });
        if (!anyOfType)
            return;
        modifyFieldAt<T, I>(holder, [&](Value& list) {
            Library& library = Library::forNode(holder.runtimeID());
            forEachOf(nodes, [&](const auto& element) {
                nodeVisit(element, [&](auto node) {
                    if constexpr (holds<typename decltype(node)::Data>) {
                        for (auto at = list.find(node); at < list.length(); at = list.find(node)) {
                            release(library, holder, list[at]);
                            list.remove(at);
                        }
                    }
                });
            });
        });
    }

    // ---- node-multi-map fields ---------------------------------------------

    static auto getItems(Node<T> holder, const NodeID& key)
    {
        static_assert(isMultiMap, "getItems serves node-multi-map fields");
        Library& library = Library::forNode(holder.runtimeID());
        return (library.getData<T>(holder.runtimeID()).*Field::member).getItems(key);
    }

    // One multi-map write: body(library, working, steps) changes the map
    // through a second handle to it and lists the pairs it added and
    // removed, from which the previous map is rebuilt on request.
    template <class Body>
    static void multiMapWrite(Node<T> holder, Body&& body)
    {
        Library& library = Library::forNode(holder.runtimeID());
        Value working = library.getData<T>(holder.runtimeID()).*Field::member;
        const bool hadMap = working.hasMap();
        MultiMapSteps steps;
        body(library, working, steps);
        Value& field = library.getData<T>(holder.runtimeID()).*Field::member;
        std::swap(field, working);
        if (!library.hasChangeListeners<T>())
            return;
        using Element = boost::mp11::mp_front<Held>;
        auto closure = std::make_shared<MultiMapChangeClosure<Element>>(hadMap, field, std::move(steps));
        field.addPendingSnapshot(closure);
        library.emitChange(holder, I, std::move(closure));
    }

    template <class U>
    static void addPair(Node<T> holder, const NodeID& key, Node<U> node)
    {
        static_assert(isMultiMap && holds<U>, "add of a keyed node serves node-multi-map fields");
        multiMapWrite(holder, [&](Library&, Value& map, MultiMapSteps& steps) {
            map.add(key, node);
            steps.push_back({key, node.runtimeID(), true});
            takeOwnership(holder, node);
        });
    }

    template <class U>
    static void removePair(Node<T> holder, const NodeID& key, Node<U> node)
    {
        static_assert(isMultiMap && holds<U>, "remove of a keyed node serves node-multi-map fields");
        multiMapWrite(holder, [&](Library& library, Value& map, MultiMapSteps& steps) {
            release(library, holder, node);
            if (map.remove(key, node))
                steps.push_back({key, node.runtimeID(), false});
        });
    }

    static void removeKey(Node<T> holder, const NodeID& key)
    {
        static_assert(isMultiMap, "removeAll of a key serves node-multi-map fields");
        if (getItems(holder, key).empty())
            return;
        multiMapWrite(holder, [&](Library& library, Value& map, MultiMapSteps& steps) {
            std::vector<RuntimeNodeID> nodes;
            for (auto node : map.getItems(key))
                nodes.push_back(node.runtimeID());
            for (RuntimeNodeID id : nodes)
                release(library, holder, Node<boost::mp11::mp_front<Held>>(id));
            map.removeAll(key);
            for (RuntimeNodeID id : nodes)
                steps.push_back({key, id, false});
        });
    }

private:
    // concreteType over a type list.
    template <class... U>
    struct TryConcreteTypeOrThrow {
        static ConcreteType<U...> from(RuntimeNodeID id) { return concreteType<U...>(id); }
    };
};

} // namespace quillo::detail
