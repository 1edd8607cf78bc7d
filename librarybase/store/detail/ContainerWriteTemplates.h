#pragma once
// The bodies of the container writes declared in ContainerWrites.h. Only the
// store's instantiation sources include this header; everything else links
// against their instantiations.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <boost/mp11/algorithm.hpp>

#include "core/Assert.h"
#include "librarybase/node/NodeSetEdit.h"
#include "librarybase/store/detail/ChangeClosures.h"
#include "librarybase/store/Library.h"

namespace quillo::detail {

// concreteType over a type list.
template <class... U>
struct TryConcreteTypeOrThrow {
    static ConcreteType<U...> from(RuntimeNodeID id) { return concreteType<U...>(id); }
};

// The steps the container writes share, by the typed node they act on.
template <class T, std::size_t I>
struct ContainerSteps {
    using Writes = ContainerWrites<T, I>;
    using Field = typename Writes::Field;
    using Value = typename Writes::Value;
    static constexpr bool owning = Writes::owning;
    template <class U>
    static constexpr bool holds = Writes::template holds<U>;

    template <class U>
    static void takeOwnership(Node<T> holder, Node<U> node)
    {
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

    // One set write: body(library, edit) collects the changes and makes the
    // owner changes; then the changes go into the field in place and the
    // records follow.
    // The field's current value, fetched anew for every look-up of an edit.
    struct FieldValue {
        Library* library;
        RuntimeNodeID id;
        const Value& operator()() const { return library->getData<T>(id).*Field::member; }
    };
    using Edit = NodeSetEdit<Value, FieldValue>;

    template <class Body>
    static void setWrite(Node<T> holder, Body&& body)
    {
        Library& library = Library::forNode(holder.runtimeID());
        const RuntimeNodeID id = holder.runtimeID();
        Edit edit(FieldValue{&library, id});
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

    // Calls f with the item as the typed handle it holds when that is of a
    // type the field holds; returns whether it was. Only the held types are
    // tried, so that a field of one type costs one test per item.
    template <class F>
    static bool visitHeld(const AnyNode& item, F&& f)
    {
        bool held = false;
        boost::mp11::mp_for_each<boost::mp11::mp_transform<std::type_identity, typename Writes::Held>>([&](auto type) {
            using U = typename decltype(type)::type;
            if (!held && item.kind() == nodeTypeIndex<U>) {
                held = true;
                f(item.template get<U>());
            }
        });
        return held;
    }

    template <class U>
    static void insertStep(Node<T> holder, Edit& edit, Node<U> node)
    {
        edit.add(node);
        adopt(holder, node);
    }

    template <class U>
    static void removeStep(Library& library, Node<T> holder, Edit& edit, Node<U> node)
    {
        edit.remove(node);
        release(library, holder, node);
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
        using Element = boost::mp11::mp_front<typename Writes::Held>;
        auto closure = std::make_shared<MultiMapChangeClosure<Element>>(hadMap, field, std::move(steps));
        field.addPendingSnapshot(closure);
        library.emitChange(holder, I, std::move(closure));
    }
};

// The writes below are instantiated with the class for every container
// field; each has a body only for the fields of its kind.

template <class T, std::size_t I>
void ContainerWrites<T, I>::takeOwnershipOf(Node<T> holder, HeldNode node)
{
    if constexpr (containerOwning<T, I>) {
        nodeVisit(node, [&](auto held) { ContainerSteps<T, I>::takeOwnership(holder, held); });
    }
}

// ---- node-set writes ---------------------------------------------------------

template <class T, std::size_t I>
void ContainerWrites<T, I>::addOne(Node<T> holder, HeldNode node)
{
    if constexpr (containerIsSet<T, I>) {
        using Steps = ContainerSteps<T, I>;
        QUILLO_ASSERT(node, "Adding null node.");
        Steps::setWrite(holder, [&](Library&, auto& edit) {
            nodeVisit(node, [&](auto held) { Steps::insertStep(holder, edit, held); });
        });
    }
}

template <class T, std::size_t I>
void ContainerWrites<T, I>::addItems(Node<T> holder, const NodeItems& nodes)
{
    if constexpr (containerIsSet<T, I>) {
        using Steps = ContainerSteps<T, I>;
        if (nodes.empty())
            return;
        Steps::setWrite(holder, [&](Library&, auto& edit) {
            for (const AnyNode& item : nodes) {
                if (!Steps::visitHeld(item, [&](auto node) { Steps::insertStep(holder, edit, node); }))
                    QUILLO_UNREACHABLE("Adding a node of a type the field does not hold.");
            }
        });
    }
}

template <class T, std::size_t I>
void ContainerWrites<T, I>::removeOne(Node<T> holder, HeldNode node)
{
    if constexpr (containerIsSet<T, I>) {
        using Steps = ContainerSteps<T, I>;
        QUILLO_ASSERT(node, "Removing null node.");
        Steps::setWrite(holder, [&](Library& library, auto& edit) {
            nodeVisit(node, [&](auto held) { Steps::removeStep(library, holder, edit, held); });
        });
    }
}

template <class T, std::size_t I>
void ContainerWrites<T, I>::removeID(Node<T> holder, RuntimeNodeID id)
{
    if constexpr (containerIsSet<T, I>) {
        using Steps = ContainerSteps<T, I>;
        // Throws for a null ID and an ID of another type, before any change.
        const HeldNode typed = boost::mp11::mp_apply<TryConcreteTypeOrThrow, Held>::from(id);
        Steps::setWrite(holder, [&](Library& library, auto& edit) {
            nodeVisit(typed, [&](auto node) { Steps::removeStep(library, holder, edit, node); });
        });
    }
}

template <class T, std::size_t I>
void ContainerWrites<T, I>::removeAll(Node<T> holder)
{
    if constexpr (containerIsSet<T, I>) {
        using Steps = ContainerSteps<T, I>;
        if (get(holder).empty())
            return;
        Steps::setWrite(holder, [&](Library& library, auto& edit) {
            if constexpr (owning) {
                const Value members = get(holder);
                members.forEach([&](auto node) { Steps::release(library, holder, node); });
            }
            edit.removeAll();
        });
    }
}

template <class T, std::size_t I>
void ContainerWrites<T, I>::removeItems(Node<T> holder, const NodeItems& nodes)
{
    if constexpr (containerIsSet<T, I> || containerIsList<T, I>) {
        using Steps = ContainerSteps<T, I>;
        if constexpr (isSet) {
            // Writes only when an item is held; the removal walks every item.
            bool anyHeld = false;
            for (const AnyNode& item : nodes) {
                Steps::visitHeld(item, [&](auto node) { anyHeld = get(holder).contains(node); });
                if (anyHeld)
                    break;
            }
            if (!anyHeld)
                return;
            Steps::setWrite(holder, [&](Library& library, auto& edit) {
                for (const AnyNode& item : nodes)
                    Steps::visitHeld(item, [&](auto node) { Steps::removeStep(library, holder, edit, node); });
            });
        } else {
            bool anyOfType = false;
            for (const AnyNode& item : nodes)
                anyOfType = anyOfType || Steps::visitHeld(item, [](auto) {});
            if (!anyOfType)
                return;
            modifyFieldAt<T, I>(holder, [&](Value& list) {
                Library& library = Library::forNode(holder.runtimeID());
                for (const AnyNode& item : nodes) {
                    Steps::visitHeld(item, [&](auto node) {
                        for (auto at = list.find(node); at < list.length(); at = list.find(node)) {
                            Steps::release(library, holder, list[at]);
                            list.remove(at);
                        }
                    });
                }
            });
        }
    }
}

// ---- the node-list field -------------------------------------------------------

template <class T, std::size_t I>
void ContainerWrites<T, I>::appendOne(Node<T> holder, HeldNode node)
{
    if constexpr (containerIsList<T, I>) {
        modifyFieldAt<T, I>(holder, [&](Value& list) {
            list.insert(node, list.length());
            ContainerSteps<T, I>::takeOwnership(holder, node);
        });
    }
}

template <class T, std::size_t I>
void ContainerWrites<T, I>::removeAt(Node<T> holder, std::uint64_t position)
{
    if constexpr (containerIsList<T, I>) {
        modifyFieldAt<T, I>(holder, [&](Value& list) {
            const auto item = list[position];
            ContainerSteps<T, I>::release(Library::forNode(holder.runtimeID()), holder, item);
            list.remove(position);
        });
    }
}

// ---- node-multi-map fields -------------------------------------------------------

template <class T, std::size_t I>
typename ItemRangeOfImpl<typename ContainerWrites<T, I>::Value>::type
ContainerWrites<T, I>::getItems(Node<T> holder, const NodeID& key)
{
    if constexpr (containerIsMultiMap<T, I>) {
        Library& library = Library::forNode(holder.runtimeID());
        return (library.getData<T>(holder.runtimeID()).*Field::member).getItems(key);
    }
}

template <class T, std::size_t I>
void ContainerWrites<T, I>::addKeyed(Node<T> holder, const NodeID& key, HeldNode node)
{
    if constexpr (containerIsMultiMap<T, I>) {
        ContainerSteps<T, I>::multiMapWrite(holder, [&](Library&, Value& map, MultiMapSteps& steps) {
            map.add(key, node);
            steps.push_back({key, node.runtimeID(), true});
            ContainerSteps<T, I>::takeOwnership(holder, node);
        });
    }
}

template <class T, std::size_t I>
void ContainerWrites<T, I>::removeKeyed(Node<T> holder, const NodeID& key, HeldNode node)
{
    if constexpr (containerIsMultiMap<T, I>) {
        ContainerSteps<T, I>::multiMapWrite(holder, [&](Library& library, Value& map, MultiMapSteps& steps) {
            ContainerSteps<T, I>::release(library, holder, node);
            if (map.remove(key, node))
                steps.push_back({key, node.runtimeID(), false});
        });
    }
}

template <class T, std::size_t I>
void ContainerWrites<T, I>::removeKey(Node<T> holder, const NodeID& key)
{
    if constexpr (containerIsMultiMap<T, I>) {
        if (getItems(holder, key).empty())
            return;
        ContainerSteps<T, I>::multiMapWrite(holder, [&](Library& library, Value& map, MultiMapSteps& steps) {
            std::vector<RuntimeNodeID> nodes;
            for (auto node : map.getItems(key))
                nodes.push_back(node.runtimeID());
            for (RuntimeNodeID id : nodes)
                ContainerSteps<T, I>::release(library, holder, Node<boost::mp11::mp_front<Held>>(id));
            map.removeAll(key);
            for (RuntimeNodeID id : nodes)
                steps.push_back({key, id, false});
        });
    }
}

} // namespace quillo::detail
