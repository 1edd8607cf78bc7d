#pragma once
// Library: the node store of one loaded library. Every node lives in a slot
// of its type's slot array; the library maps persistent NodeIDs and current
// URLs to RuntimeNodeIDs, keeps each node's owner, and announces owner
// changes. Each library registers in its thread's table of libraries; its
// position there is the library index that every RuntimeNodeID of its nodes
// carries, so a handle reaches its node through two array indexings.
//
// All of it is single-threaded: a library and every handle into it are used
// on the thread that constructed it. Broken contracts (null handles, nodes
// of another library, an ID created twice, a node moved straight from one
// owner to another) are internal errors with fixed messages.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/mp11/algorithm.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>

#include "core/Assert.h"
#include "core/runtime/Task.h"
#include "core/signal/Signal.h"
#include "filesystem/url/URLNode.h"
#include "librarybase/node/ForEachNode.h"
#include "librarybase/node/MultiTypes.h"
#include "librarybase/node/NodeID.h"
#include "librarybase/schema/NodeData.h"
#include "librarybase/store/ChangeRecords.h"
#include "librarybase/store/LargeBlockAllocator.h"
#include "librarybase/store/MultiTypeStore.h"
#include "librarybase/store/NodeLocation.h"
#include "librarybase/store/OwnershipGraph.h"

namespace quillo {

class Library;

namespace detail {
// The thread's table of libraries, indexed by library index. A trivial
// record, so that reading it needs no initialisation guard.
struct LibraryTable {
    Library** entries = nullptr;
    std::uint64_t length = 0;
    std::uint64_t capacity = 0;
};
extern constinit thread_local LibraryTable s_libraries;

template <class... T>
struct TryConcreteType {
    static std::optional<ConcreteType<T...>> from(RuntimeNodeID id) { return tryConcreteType<T...>(id); }
};

[[noreturn]] void failOwnedElsewhere(std::string_view kind, RuntimeNodeID oldOwner, RuntimeNodeID newOwner);
[[noreturn]] void failDuplicateID(const NodeID& id);

template <class T>
using NodeChangeSignal = Signal<NodeChange<Node<T>>>;
using NodeChangeSignals = boost::mp11::mp_apply<std::tuple, boost::mp11::mp_transform<NodeChangeSignal, NodeDataTypes>>;
} // namespace detail

// The side of a change signal that listeners connect to; emitting stays
// with the library.
template <class R>
class ChangeSignal {
public:
    explicit ChangeSignal(Signal<R>& signal) : m_signal(signal) {}

    Connection connect(std::function<void(R)> callback) { return m_signal.connect(std::move(callback)); }
    // A plain function with one more argument, bound now.
    template <class P>
    Connection connect(void (*callback)(R, P*), P* bound)
    {
        return m_signal.connect([callback, bound](R record) { callback(std::move(record), bound); });
    }
    // The number of connected listeners.
    std::size_t size() const { return m_signal.size(); }

private:
    Signal<R>& m_signal;
};

class Library {
public:
    // Library indices have 10 bits and are never reused on a thread.
    static constexpr std::uint64_t maxLibrariesPerThread = RuntimeNodeID::maxLibrary + 1;

    // Both maps grow with the library and reserve nothing up front, so that
    // an empty or small store stays small.
    using IDMap = boost::unordered_flat_map<NodeID, RuntimeNodeID, std::hash<NodeID>, std::equal_to<NodeID>,
                                            LargeBlockAllocator<std::pair<const NodeID, RuntimeNodeID>>>;
    using URLMap = boost::unordered_flat_map<URLNode, RuntimeNodeID, std::hash<URLNode>, std::equal_to<URLNode>,
                                             LargeBlockAllocator<std::pair<const URLNode, RuntimeNodeID>>>;

    // Takes the thread's next library index. Throws std::runtime_error when
    // the thread has used all 1,024 indices.
    Library();
    // Clears the library's table entry when purge has not.
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // The library at an index of this thread's table; null after its purge.
    // An empty table and an index past its end are internal errors.
    static Library* get(std::uint64_t index)
    {
        const detail::LibraryTable& table = detail::s_libraries;
        QUILLO_ASSERT(table.length != 0, "Attempt to access library without having loaded any");
        QUILLO_ASSERT(index < table.length, "Library index out of bounds!?");
        return table.entries[index];
    }
    // The library of a node for a data access: as get, and a null ID or a
    // purged library are internal errors too.
    static Library& forNode(RuntimeNodeID id)
    {
        QUILLO_ASSERT(id, "Accessing null node");
        Library* library = get(id.library());
        QUILLO_ASSERT(library, "Accessing node of purged library.");
        return *library;
    }

    std::uint64_t index() const { return m_index; }
    bool purged() const { return m_purged; }

    // ---- root ----------------------------------------------------------

    // Null until a root is set.
    Node<RootNodeData> rootNode() const { return m_rootNode; }
    // Creates a root node and makes it the root.
    void initializeRootNode(RootNodeData data, const NodeID& id = {});
    // Makes a root node of this library the root.
    void initializeRootNode(Node<RootNodeData> node);

    // ---- creation and lookup ---------------------------------------------

    // Adds a node with the data (the slot keeps its own copy) under the ID,
    // or under a new ID when it is empty; derives its URL; and makes it the
    // owner of every node its owning fields hold. An ID already in use, by
    // a node of any type, is an internal error.
    template <class T>
    Node<T> create(T data, NodeID id = {});

    // The node of type T (data or handle type) with the ID, or the null handle.
    template <class T>
    Node<NodeDataOf<T>> getNode(const NodeID& id) const
    {
        const RuntimeNodeID rid = getRuntimeNodeID(id);
        return rid.type() == nodeTypeIndex<NodeDataOf<T>> ? Node<NodeDataOf<T>>(rid) : Node<NodeDataOf<T>>();
    }
    // The node with the ID, whatever its type; null when the library holds
    // none. Readers use it to refuse an ID that names a node of another type.
    RuntimeNodeID getRuntimeNodeID(const NodeID& id) const
    {
        const auto found = m_rids.find(id);
        return found == m_rids.end() ? RuntimeNodeID() : found->second;
    }
    // The node whose current URL this is; null when there is none. An
    // internal error while URL updates are locked.
    RuntimeNodeID getNodeByURL(URLNode url) const
    {
        QUILLO_ASSERT(!m_urlMapLocked, "Attempt to lookup node by URL during URL map lock");
        const auto found = m_urlMap.find(url);
        return found == m_urlMap.end() ? RuntimeNodeID() : found->second;
    }
    // The NodeID of a node of this library.
    NodeID getNodeID(RuntimeNodeID id);

    // ---- data, slots and owners --------------------------------------------

    // The node's record, writable; writing through it announces nothing.
    // Valid until the next node of type T is created in this library.
    template <class T>
    T& getData(RuntimeNodeID id)
    {
        QUILLO_ASSERT(id, "Accessing data of null node.");
        QUILLO_ASSERT(id.library() == m_index, "Accessing data of a node of another library.");
        QUILLO_ASSERT(id.type() == nodeTypeIndex<T>, "Accessing data of a node of another type.");
        return m_nodes.get<T>(id.node()).data;
    }
    // The URL kept in the node's slot; null when it has none.
    template <class T>
    URLNode getNodeURL(RuntimeNodeID id)
    {
        QUILLO_ASSERT(id.type() == nodeTypeIndex<T>, "Accessing URL of a node of another type.");
        return m_nodes.get<T>(id.node()).url;
    }

    // The slot of a node of this library, by slot index.
    template <class T>
    NodeSlot<T>& slot(std::uint64_t index)
    {
        return m_nodes.get<T>(index);
    }
    template <class T>
    std::uint64_t nodeCount() const
    {
        return m_nodes.array<T>().length();
    }

    // The owner of a node of this library, typed by T's owner list; the
    // unowned result holds a null handle of the first owner type.
    template <class T>
    OwnerOf<T> getOwner(Node<T> node);

    // Records the node's owner (null: unowned), re-derives its URL and
    // announces the change on the owner-change signal of T, if that was
    // requested. A node moves between owners only by a release followed by
    // an adoption; a direct move is an internal error.
    template <class T>
    void setOwner(Node<T> node, RuntimeNodeID owner);

    // The owner-change signal of node type T, made on the first request;
    // until then owner changes of T are announced to nobody.
    template <class T>
    Signal<NodeOwnerChange>& ownerChangeSignal();

    // Re-derives the URL of a root, event, shoe-box-folder or file node,
    // keeps it in the slot and the URL map, and goes on into the owned nodes
    // when it changed. Other types only pass the update on to their owned
    // nodes that can have a URL. While URL updates are locked, a node whose
    // URL changes gives up its old URL at once and waits without URL for the
    // unlock. A URL that another node holds is logged as an error and leaves
    // the node, the occupant and the map as they were.
    template <class T>
    void updateURLMap(Node<T> node);

    // ---- URL map lock ------------------------------------------------------

    // Defers URL updates while it lives (and holds a yield lock): nodes whose
    // URL changes wait without URL, look-ups by URL are internal errors. Its
    // end releases the yield lock, then unlocks and replays the waiting
    // updates, also while an exception passes through.
    class URLMapLock {
    public:
        URLMapLock(const URLMapLock&) = delete;
        URLMapLock& operator=(const URLMapLock&) = delete;
        ~URLMapLock()
        {
            m_yieldLock.reset();
            m_library.unlockURLUpdates();
        }

    private:
        friend class Library;
        explicit URLMapLock(Library& library) : m_library(library) { m_yieldLock.emplace(); }

        Library& m_library;
        std::optional<YieldLock> m_yieldLock;
    };

    // Locking a locked map is an internal error.
    [[nodiscard]] URLMapLock lockURLUpdates()
    {
        QUILLO_ASSERT(!m_urlMapLocked, "Attempt to lock URL map when already locked");
        m_urlMapLocked = true;
        return URLMapLock(*this);
    }
    // Ends the lock and replays each waiting update once. A failing update is
    // logged and the replay goes on; it never throws. Unlocking an unlocked
    // map is an internal error.
    void unlockURLUpdates() noexcept;
    bool urlUpdatesLocked() const { return m_urlMapLocked; }

    // ---- change signals ------------------------------------------------------

    // The change signal of node type T (data or handle type).
    template <class T>
    ChangeSignal<NodeChange<Node<NodeDataOf<T>>>> changeSignal()
    {
        return ChangeSignal<NodeChange<Node<NodeDataOf<T>>>>(std::get<nodeTypeIndex<NodeDataOf<T>>>(m_onNodeChange));
    }
    // The library-wide change signal.
    ChangeSignal<GenericNodeChange> gobalChangeSignal() { return ChangeSignal<GenericNodeChange>(m_onGlobalChange); }

    // Whether a change of a T node would reach anybody.
    template <class T>
    bool hasChangeListeners() const
    {
        return !std::get<nodeTypeIndex<T>>(m_onNodeChange).empty() || !m_onGlobalChange.empty();
    }
    // Emits NodeChange on T's change signal, then GenericNodeChange on the
    // library-wide signal, both with the reader.
    template <class T>
    void emitChange(Node<T> node, std::uint64_t field, PreviousValueReader reader)
    {
        std::get<nodeTypeIndex<T>>(m_onNodeChange).emit(NodeChange<Node<T>>(node, field, reader));
        m_onGlobalChange.emit(GenericNodeChange(node.runtimeID(), field, std::move(reader)));
    }

    // Drops every node and both maps and clears the library's table entry.
    // Handles into the library must not be used afterwards.
    void purge();

    const MultiTypeStore& nodes() const { return m_nodes; }
    const IDMap& idMap() const { return m_rids; }
    const URLMap& urlMap() const { return m_urlMap; }

private:
    template <class T>
    void adoptChildren(Node<T> node);
    // Logs a URL that another node holds already.
    void reportAmbiguousURL(std::string_view nodeText, const NodeID& nodeID, URLNode url, RuntimeNodeID occupant);
    // The replay of one update that waited for the unlock; logs a failure.
    void replayURLUpdate(RuntimeNodeID id) noexcept;

    std::uint64_t m_index = 0;
    Node<RootNodeData> m_rootNode;
    MultiTypeStore m_nodes;
    IDMap m_rids;
    URLMap m_urlMap;
    std::array<std::unique_ptr<Signal<NodeOwnerChange>>, nodeTypeCount> m_onOwnerChange;
    detail::NodeChangeSignals m_onNodeChange;
    Signal<GenericNodeChange> m_onGlobalChange;
    bool m_urlMapLocked = false;
    boost::unordered_flat_set<RuntimeNodeID, std::hash<RuntimeNodeID>> m_urlMapLockNodes;
    bool m_purged = false;
};

// ---- templates --------------------------------------------------------------

template <class T>
Node<T> Library::create(T data, NodeID id)
{
    QUILLO_ASSERT(!m_purged, "Creating node in purged library.");
    if (id.empty())
        id = NodeID::generate();
    // One probe: the entry holds the null ID until the slot exists, which
    // counts as free should the append fail.
    const auto [entry, added] = m_rids.try_emplace(id);
    if (!added && entry->second) [[unlikely]]
        detail::failDuplicateID(id);
    const std::uint64_t index = m_nodes.allocate<T>(NodeSlot<T>{id, RuntimeNodeID(), URLNode(), std::move(data)});
    const RuntimeNodeID rid(m_index, nodeTypeIndex<T>, index);
    entry->second = rid;
    const Node<T> node(rid);
    updateURLMap(node);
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

template <class T>
void Library::setOwner(Node<T> node, RuntimeNodeID owner)
{
    static_assert(!std::is_same_v<T, RootNodeData>, "the root node has no owner");
    QUILLO_ASSERT(node, "Called setOwner with null node.");
    const RuntimeNodeID id = node.runtimeID();
    QUILLO_ASSERT(id.library() == m_index, "Setting owner for node that is not part of this library!?");
    const RuntimeNodeID oldOwner = m_nodes.get<T>(id.node()).owner;
    if (oldOwner == owner)
        return;
    if (oldOwner && owner) [[unlikely]]
        detail::failOwnedElsewhere(NodeTypeTraits<T>::kind, oldOwner, owner);
    QUILLO_ASSERT(!owner || owner.library() == m_index, "Setting owner that is not part of this library!?");
    m_nodes.get<T>(id.node()).owner = owner;
    updateURLMap(node);
    if (const auto& signal = m_onOwnerChange[nodeTypeIndex<T>])
        signal->emit(NodeOwnerChange{oldOwner, owner, id});
}

template <class T>
Signal<NodeOwnerChange>& Library::ownerChangeSignal()
{
    auto& signal = m_onOwnerChange[nodeTypeIndex<NodeDataOf<T>>];
    if (!signal)
        signal = std::make_unique<Signal<NodeOwnerChange>>();
    return *signal;
}

template <class T>
void Library::updateURLMap(Node<T> node)
{
    QUILLO_ASSERT(node, "Updating URL of null node.");
    QUILLO_ASSERT(node.runtimeID().library() == m_index, "Updating URL of a node of another library.");
    if constexpr (reachesURLNodes<T>) {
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
            if constexpr (std::is_same_v<T, EventNodeData>)
                unchangedEnds = !m_nodes.get<T>(index).data.flags.has(EventFlag::inTrash);
            if (newURL == oldURL && unchangedEnds)
                return;
            if (newURL && m_urlMapLocked) {
                // The node takes its URL at the unlock.
                m_urlMapLockNodes.insert(node.runtimeID());
                newURL = URLNode();
            } else if (newURL) {
                const auto held = m_urlMap.find(newURL);
                if (held != m_urlMap.end() && held->second != node.runtimeID()) {
                    reportAmbiguousURL(node.toString(), m_nodes.get<T>(index).id, newURL, held->second);
                    return;
                }
            }
            if (oldURL)
                m_urlMap.erase(oldURL);
            if (newURL)
                m_urlMap.insert_or_assign(newURL, node.runtimeID());
            m_nodes.get<T>(index).url = newURL;
        }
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

} // namespace quillo

#include "librarybase/store/NodeAccess.h"
#include "librarybase/store/FieldModification.h"
#include "librarybase/store/ContainerWrites.h"
