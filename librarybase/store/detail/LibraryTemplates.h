/*
 * Keeps a library's node slots, ID map, owners and URL map in step while nodes are created and
 * fields change. Creation appends a slot, enters its URL and then adopts the nodes in its owning
 * fields. Each adoption or release goes through setOwner, which stores the owner, refreshes the
 * URLs below that node and then tells the owner listeners. A field write puts the new value in
 * place first, then settles owners and URLs, and announces the change last. Listeners can run in
 * the middle of these steps, so slots are looked up again by index rather than held by reference
 * across them.
 */
#pragma once
// The bodies of the node store's templates over node types: creation,
// owners, URL upkeep, change signals and the steps of every field write.
// Only the store's sources include this header; everything else links
// against the instantiations that StoreInstances.h declares.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/mp11/algorithm.hpp>

#include "core/Assert.h"
#include "core/runtime/AutoYielder.h"
#include "librarybase/node/ForEachNode.h"
#include "librarybase/store/detail/ChangeClosures.h"
#include "librarybase/store/Library.h"
#include "librarybase/store/NodeLocation.h"
#include "librarybase/store/OwnershipGraph.h"

namespace quillo {

namespace detail {

// A class template because mp_apply expands a type list into the arguments of a type template,
// which a function template cannot be. getOwner uses it to try each type in OwnerTypes.
template <class... T>
struct TryConcreteType {
    static std::optional<ConcreteType<T...>> from(RuntimeNodeID id) { return tryConcreteType<T...>(id); }
};

[[noreturn]] void failOwnedElsewhere(std::string_view kind, RuntimeNodeID oldOwner, RuntimeNodeID newOwner);
[[noreturn]] void failDuplicateID(const NodeID& id);
[[noreturn]] void failForeignReference(std::string_view holder, std::string_view field, std::string_view target);

template <class T>
using NodeChangeSignal = Signal<NodeChange<Node<T>>>;

// One signal per node data type, in the order of NodeDataTypes. The accessors pick theirs with
// std::get by nodeTypeIndex, so that index has to match the type's position in the list.
struct NodeChangeSignals {
    boost::mp11::mp_apply<std::tuple, boost::mp11::mp_transform<NodeChangeSignal, NodeDataTypes>> signals;
};

} // namespace detail

// ---- change signals -------------------------------------------------------------

template <class R>
Connection ChangeSignal<R>::connect(std::function<void(R)> callback)
{
    return m_signal.connect(std::move(callback));
}

template <class R>
std::size_t ChangeSignal<R>::size() const
{
    return m_signal.size();
}

template <class T>
Signal<NodeChange<Node<T>>>& Library::nodeChangeSignal()
{
    assertOwnThread();
    return std::get<nodeTypeIndex<T>>(m_onNodeChange->signals);
}

// True when either the typed signal or the library-wide one has a listener. Field writes ask this
// before they build a change record, since emitChange feeds both signals.
template <class T>
bool Library::hasChangeListeners() const
{
    return !std::get<nodeTypeIndex<T>>(m_onNodeChange->signals).empty() || !m_onGlobalChange.empty();
}

// The typed signal gets a copy of the reader and the library-wide one takes it over. Swapping the
// moves would hand the second signal an emptied reader.
template <class T>
void Library::emitChange(Node<T> node, std::uint64_t field, PreviousValueReader reader)
{
    std::get<nodeTypeIndex<T>>(m_onNodeChange->signals).emit(NodeChange<Node<T>>(node, field, reader));
    m_onGlobalChange.emit(GenericNodeChange(node.runtimeID(), field, std::move(reader)));
}

// ---- creation, owners and URLs ----------------------------------------------------

template <class T>
Node<T> Library::create(T data, NodeID id)
{
    assertOwnThread();
    QUILLO_ASSERT(!m_purged, "Creating node in purged library.");
    if (id.empty())
        id = NodeID::generate();
    // One probe: the entry holds the null ID until the slot exists, which
    // counts as free should the append fail. An entry naming the slot this
    // creation makes is a reservation (adoptIDReservations).
    const auto [entry, added] = m_rids.try_emplace(id);
    // With five slots of T in the array, the next index is 5: an existing entry naming slot 5 of T
    // is a reservation and passes, while one naming slot 3 is a duplicate. An entry still holding
    // the null ID is reused.
    if (!added && entry->second &&
        entry->second != RuntimeNodeID(m_index, nodeTypeIndex<T>, m_nodes.array<T>().length())) [[unlikely]]
        detail::failDuplicateID(id);
    // The slot starts with no owner and no URL, which is what updateURLMap and setOwner read as
    // the old state of a new node.
    const std::uint64_t index = m_nodes.allocate<T>(NodeSlot<T>{id, RuntimeNodeID(), URLNode(), std::move(data)});
    const RuntimeNodeID rid(m_index, nodeTypeIndex<T>, index);
    entry->second = rid;
    const Node<T> node(rid);
    updateURLMap(node);
    adoptChildren(node);
    return node;
}

// The caller must have reserved the ID for exactly the next slot of T. The ID map then already
// holds the right entry and is not written here; the lookup that confirms it is compiled only with
// QUILLO_ASSERTIONS.
template <class T>
Node<T> Library::createReserved(T data, const NodeID& id)
{
    assertOwnThread();
    QUILLO_ASSERT(!m_purged, "Creating node in purged library.");
#ifdef QUILLO_ASSERTIONS
    const auto reserved = m_rids.find(id);
    QUILLO_ASSERT(reserved != m_rids.end() &&
                      reserved->second == RuntimeNodeID(m_index, nodeTypeIndex<T>, m_nodes.array<T>().length()),
                  "Creating a node under an ID not reserved for it.");
#endif
    const std::uint64_t index = m_nodes.allocate<T>(NodeSlot<T>{id, RuntimeNodeID(), URLNode(), std::move(data)});
    const Node<T> node(RuntimeNodeID(m_index, nodeTypeIndex<T>, index));
    updateURLMap(node);
    // Runs after the node's own URL is entered. Each setOwner call updates the child's URL again,
    // now with its owner set.
    adoptChildren(node);
    return node;
}

template <class T>
void Library::adoptChildren(Node<T> node)
{
    forEachField<T>([&](auto field) {
        using Field = decltype(field);
        if constexpr (isOwningRole(Field::role)) {
            // A copy: listeners of the adoptions may create nodes and move the slot.
            const typename Field::Type children = m_nodes.get<T>(node.runtimeID().node()).data.*Field::member;
            forEachNodeIn(children, [&](auto child) { setOwner(child, node.runtimeID()); });
        }
    });
}

// A node without an owner yields a default OwnerOf. An owner whose type is not in OwnerTypes trips
// the assertion.
template <class T>
OwnerOf<T> Library::getOwner(Node<T> node)
{
    const RuntimeNodeID owner = m_nodes.get<T>(node.runtimeID().node()).owner;
    if (!owner)
        return OwnerOf<T>();
    auto typed = boost::mp11::mp_apply<detail::TryConcreteType, OwnerTypes<T>>::from(owner);
    QUILLO_ASSERT(typed, "Unsupported type in collection");
    return *typed;
}

// Setting the present owner again does nothing and announces nothing. Moving a node from owner A
// to owner B takes two calls, first with the null ID and then with B; a direct change from A to B
// fails.
template <class T>
void Library::setOwner(Node<T> node, RuntimeNodeID owner)
{
    static_assert(!std::is_same_v<T, RootNodeData>, "the root node has no owner");
    assertOwnThread();
    QUILLO_ASSERT(node, "Called setOwner with null node.");
    const RuntimeNodeID id = node.runtimeID();
    QUILLO_ASSERT(id.library() == m_index, "Setting owner for node that is not part of this library!?");
    const RuntimeNodeID oldOwner = m_nodes.get<T>(id.node()).owner;
    if (oldOwner == owner)
        return;
    if (oldOwner && owner) [[unlikely]]
        detail::failOwnedElsewhere(NodeTypeTraits<T>::kind, oldOwner, owner);
    QUILLO_ASSERT(!owner || owner.library() == m_index, "Setting owner that is not part of this library!?");
    // Stored before the URL update and the signal, so a listener that reads the node finds its new
    // owner.
    m_nodes.get<T>(id.node()).owner = owner;
    updateURLMap(node);
    if (const auto& signal = m_onOwnerChange[nodeTypeIndex<T>])
        signal->emit(NodeOwnerChange{oldOwner, owner, id});
}

// Brings the URL map in line for the node and, through its owning fields, for the nodes below it.
// The rule kept here is that a slot's non-null url has a map entry pointing back to that node. For
// types that reach no URL nodes only the checks remain.
template <class T>
void Library::updateURLMap(Node<T> node)
{
    QUILLO_ASSERT(node, "Updating URL of null node.");
    QUILLO_ASSERT(node.runtimeID().library() == m_index, "Updating URL of a node of another library.");
    assertOwnThread();
    if constexpr (reachesURLNodes<T>) {
        if (m_privateYielder)
            m_privateYielder->checkpointUninterruptible();
        const std::uint64_t index = node.runtimeID().node();
        if constexpr (NodeURLTraits<T>::ownURL) {
            const URLNode oldURL = m_nodes.get<T>(index).url;
            if (oldURL) {
                const auto held = m_urlMap.find(oldURL);
                QUILLO_ASSERT(held != m_urlMap.end() && held->second == node.runtimeID(),
                              "Existing node with URL is not in node map");
            }
            URLNode newURL = getOptURLNode(node);
            bool unchangedEnds = true;
            // An event flagged inTrash does not take the early return, so its children are visited
            // even when its own URL stays the same.
            if constexpr (std::is_same_v<T, EventNodeData>)
                unchangedEnds = !m_nodes.get<T>(index).data.flags.has(EventFlag::inTrash);
            if (newURL == oldURL && unchangedEnds)
                return;
            if (newURL && m_urlMapLocked) {
                // The node takes its URL at the unlock.
                m_urlMapLockNodes.insert(node.runtimeID());
                // With newURL cleared, the code below drops the old map entry and stores a null
                // URL, so slot and map still agree while the map is locked.
                newURL = URLNode();
            } else if (newURL) {
                // One probe finds an occupant or enters the node.
                const auto [held, added] = m_urlMap.try_emplace(newURL, node.runtimeID());
                // When another node holds the URL, this node keeps its old URL and map entry, and
                // its children are not visited.
                if (!added && held->second != node.runtimeID()) {
                    reportAmbiguousURL(node.toString(), m_nodes.get<T>(index).id, newURL, held->second);
                    return;
                }
            }
            // The old entry goes only after the new one is in. For a change from a to b, b is
            // entered, a is erased, then b is stored in the slot; a collision on b returns earlier
            // and leaves a untouched.
            if (oldURL && oldURL != newURL)
                m_urlMap.erase(oldURL);
            m_nodes.get<T>(index).url = newURL;
        }
        // Children come after the node's own URL is stored. Types without a URL of their own come
        // straight here and just pass the update down.
        forEachField<T>([&](auto field) {
            using Field = decltype(field);
            if constexpr (isOwningRole(Field::role)) {
                const typename Field::Type children = m_nodes.get<T>(index).data.*Field::member;
                forEachNodeIn(children, [&](auto child) {
                    if constexpr (reachesURLNodes<typename decltype(child)::Data>)
                        updateURLMap(child);
                });
            }
        });
    }
}

// ---- field writes ------------------------------------------------------------------

namespace detail {

// The steps after the field holds its new value; "previous" is the value it
// replaced.
template <class T, std::size_t I>
void finishFieldWrite(Library& library, Node<T> node, FieldType<T, I>&& previous)
{
    using Field = FieldInfo<T, I>;
    using V = typename Field::Type;
    // Replacing A by B releases A first and then adopts B, which must not have another owner by
    // then. The current value is copied because listeners of the release may move the slot.
    // Writing the same node again changes no owner but is still announced.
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
    // The last use of the previous value, so it can be moved into the record.
    if (library.hasChangeListeners<T>())
        library.emitChange(node, I, std::make_shared<const ValueClosure<V>>(std::move(previous)));
}

template <class T, std::size_t I>
void commitFieldWrite(Library& library, Node<T> node, FieldType<T, I>&& working)
{
    // Fetched again: the modifier's owner changes may have moved the slots.
    std::swap(library.getData<T>(node.runtimeID()).*FieldInfo<T, I>::member, working);
    // After the swap, "working" holds the replaced value.
    finishFieldWrite<T, I>(library, node, std::move(working));
}

// A node handle (or union) that belongs to another library than the holder.
template <class V>
bool refersToOtherLibrary(const V& value, RuntimeNodeID holder)
{
    // The visit does not stop early, so the flag stays set once a foreign node is found.
    bool other = false;
    forEachNodeIn(value, [&](auto node) { other = other || node.runtimeID().library() != holder.library(); });
    return other;
}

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
    // Only references are checked here; for owned nodes setOwner asserts the library.
    if constexpr (Field::role == FieldRole::reference) {
        if (refersToOtherLibrary(value, node.runtimeID()))
            failForeignReference(node.toString(), Field::name, value.toString());
    }
    // No modifier runs, so no working copy is needed: the old value is moved out as the new one
    // goes in.
    V previous = std::exchange(library.getData<T>(node.runtimeID()).*Field::member, std::move(value));
    finishFieldWrite<T, I>(library, node, std::move(previous));
}

} // namespace detail

} // namespace quillo

#include "librarybase/store/detail/ContainerWriteTemplates.h"
