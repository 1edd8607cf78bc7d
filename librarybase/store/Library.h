#pragma once
// Library: the node store of one loaded library. Every node lives in a slot
// of its type's slot array; the library maps persistent NodeIDs and current
// URLs to RuntimeNodeIDs, keeps each node's owner, and announces owner
// changes. Each library registers in its thread's table of libraries; its
// position there, with the generation of that position, is the library
// index that every RuntimeNodeID of its nodes carries, so a handle reaches
// its node through two array indexings. A position is used again once its
// library is purged or gone, under the next generation: a handle of the
// library that held it before finds no library, never the new one.
//
// All of it is single-threaded: a library and every handle into it are used
// on the thread that constructed it. Broken contracts (null handles, nodes
// of another library, an ID created twice, a node moved straight from one
// owner to another) are internal errors with fixed messages. With internal
// checks on, using a library on another thread than the one that made it is
// one too.
//
// The templates over node types (creation, owners, URL upkeep, field and
// container writes, change signals) are declared here and instantiated once
// per node type in the store's own sources (StoreInstances.h); their bodies
// live in LibraryTemplates.h, which only those sources include.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "core/Assert.h"
#include "core/runtime/Task.h"
#include "core/signal/Signal.h"
#include "filesystem/url/URLNode.h"
#include "librarybase/node/MultiTypes.h"
#include "librarybase/node/NodeID.h"
#include "librarybase/schema/NodeData.h"
#include "librarybase/store/ChangeRecords.h"
#include "librarybase/store/detail/LargeBlockAllocator.h"
#include "librarybase/store/detail/MultiTypeStore.h"

namespace quillo {

class AutoYielder;

class Library;

namespace detail {
// The thread's table of libraries, indexed by the position part of the
// library index. A trivial record, so that reading it needs no
// initialisation guard.
struct LibraryTable {
    Library** entries = nullptr;
    std::uint64_t length = 0;
    std::uint64_t capacity = 0;
};
extern constinit thread_local LibraryTable s_libraries;

// The change signal of every node type, one per type; made with the library.
struct NodeChangeSignals;
} // namespace detail

// The side of a change signal that listeners connect to; emitting stays
// with the library.
template <class R>
class ChangeSignal {
public:
    explicit ChangeSignal(Signal<R>& signal) : m_signal(signal) {}

    Connection connect(std::function<void(R)> callback);
    // A plain function with one more argument, bound now.
    template <class P>
    Connection connect(void (*callback)(R, P*), P* bound)
    {
        return connect(std::function<void(R)>([callback, bound](R record) { callback(std::move(record), bound); }));
    }
    // The number of connected listeners.
    std::size_t size() const;

private:
    Signal<R>& m_signal;
};

class Library {
public:
    // A library index holds the library's position in its thread's table in
    // its low 10 bits and the position's generation above them. As many
    // libraries as there are positions can live on a thread at once.
    static constexpr unsigned positionBits = 10;
    static constexpr std::uint64_t maxLibrariesPerThread = std::uint64_t{1} << positionBits;
    static constexpr std::uint64_t positionMask = maxLibrariesPerThread - 1;

    // Both maps start empty and grow with the library; a large read reserves
    // its entries first (reserveMapEntries).
    using IDMap = boost::unordered_flat_map<NodeID, RuntimeNodeID, std::hash<NodeID>, std::equal_to<NodeID>,
                                            LargeBlockAllocator<std::pair<const NodeID, RuntimeNodeID>>>;
    using URLMap = boost::unordered_flat_map<URLNode, RuntimeNodeID, std::hash<URLNode>, std::equal_to<URLNode>,
                                             LargeBlockAllocator<std::pair<const URLNode, RuntimeNodeID>>>;

    // Takes a position no library of the thread holds: a fresh one while
    // there are any, else the one given back longest ago, under its next
    // generation. Throws std::runtime_error when 1,024 libraries of the
    // thread are alive and unpurged.
    Library();
    // Gives the position back when purge has not.
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // The library of an index of this thread; null after its purge, also
    // when another library now holds its position. An empty table and a
    // position past its end are internal errors.
    static Library* get(std::uint64_t index)
    {
        const detail::LibraryTable& table = detail::s_libraries;
        QUILLO_ASSERT(table.length != 0, "Attempt to access library without having loaded any");
        QUILLO_ASSERT((index & positionMask) < table.length, "Library index out of bounds!?");
        Library* library = table.entries[index & positionMask];
        return library && library->m_index == index ? library : nullptr;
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
    // As create, for a node whose ID an adopted reservation names (see
    // adoptIDReservations): the id map is not looked at again. With
    // internal checks on, an ID not reserved for this creation is an
    // internal error.
    template <class T>
    Node<T> createReserved(T data, const NodeID& id);

    // The node of type T (data or handle type) with the ID, or the null handle.
    template <class T>
    Node<NodeDataOf<T>> getNode(const NodeID& id) const
    {
        const RuntimeNodeID rid = getRuntimeNodeID(id);
        return rid.type() == nodeTypeIndex<NodeDataOf<T>> ? Node<NodeDataOf<T>>(rid) : Node<NodeDataOf<T>>();
    }
    // The node with the ID, whatever its type; null when the library holds
    // none. Readers use it to refuse an ID that names a node of another type.
    RuntimeNodeID getRuntimeNodeID(const NodeID& id) const;
    // The node whose current URL this is; null when there is none. An
    // internal error while URL updates are locked.
    RuntimeNodeID getNodeByURL(URLNode url) const;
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
        assertOwnThread();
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
    template <class T>
    std::uint64_t nodeCapacity() const
    {
        return m_nodes.array<T>().capacity();
    }
    // Room for that many nodes of T in all, before a known number of
    // creations; when the slots must move for it, room for half as many again.
    template <class T>
    void reserveNodes(std::uint64_t count)
    {
        m_nodes.reserve<T>(count);
    }
    // Room in the id and URL maps for that many more entries, so that a
    // large read does not rehash them while it holds the loop.
    void reserveMapEntries(std::uint64_t ids, std::uint64_t urls)
    {
        m_rids.reserve(m_rids.size() + ids);
        m_urlMap.reserve(m_urlMap.size() + urls);
    }
    // Only for an empty id map, before a known series of creations: the map
    // becomes the library's. Each entry reserves its ID for the creation of
    // the slot it names, which then enters nothing; until that creation,
    // looking the ID up is an internal error. A graph read hands over its
    // plan this way, so that each ID is hashed and entered once.
    void adoptIDReservations(IDMap reservations)
    {
        assertOwnThread();
        QUILLO_ASSERT(m_rids.empty(), "Adopting ID reservations into a library that has nodes.");
        m_rids = std::move(reservations);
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

    // The owner-change signal of node type T (data or handle type), made on
    // the first request; until then owner changes of T are announced to nobody.
    template <class T>
    Signal<NodeOwnerChange>& ownerChangeSignal()
    {
        return ownerChangeSignalAt(nodeTypeIndex<NodeDataOf<T>>);
    }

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
        explicit URLMapLock(Library& library) : m_library(library)
        {
            if (!library.m_privateYielder)
                m_yieldLock.emplace();
        }

        Library& m_library;
        std::optional<YieldLock> m_yieldLock;
    };

    // Locking a locked map is an internal error.
    [[nodiscard]] URLMapLock lockURLUpdates()
    {
        assertOwnThread();
        QUILLO_ASSERT(!m_urlMapLocked, "Attempt to lock URL map when already locked");
        m_urlMapLocked = true;
        return URLMapLock(*this);
    }
    // Ends the lock and replays each waiting update once. A failing update is
    // logged and the replay goes on; it never throws. Unlocking an unlocked
    // map is an internal error.
    void unlockURLUpdates() noexcept;
    bool urlUpdatesLocked() const { return m_urlMapLocked; }

    // ---- a library no other task reaches ----------------------------------------

    // Only while no other task can reach the library (one being loaded):
    // URL updates (also those replayed at an unlock) give other tasks a turn
    // through this yielder, and the URL-map lock takes no yield lock. Null,
    // the default, for a library in use.
    void privateYielder(AutoYielder* yielder) { m_privateYielder = yielder; }
    AutoYielder* privateYielder() const { return m_privateYielder; }

    // Sets the private yielder while it lives; the previous one again after.
    class PrivateYielderScope {
    public:
        PrivateYielderScope(Library& library, AutoYielder* yielder)
            : m_library(library), m_previous(library.privateYielder())
        {
            library.privateYielder(yielder);
        }
        ~PrivateYielderScope() { m_library.privateYielder(m_previous); }
        PrivateYielderScope(const PrivateYielderScope&) = delete;
        PrivateYielderScope& operator=(const PrivateYielderScope&) = delete;

    private:
        Library& m_library;
        AutoYielder* m_previous;
    };

    // ---- change signals ------------------------------------------------------

    // The change signal of node type T (data or handle type).
    template <class T>
    ChangeSignal<NodeChange<Node<NodeDataOf<T>>>> changeSignal()
    {
        return ChangeSignal<NodeChange<Node<NodeDataOf<T>>>>(nodeChangeSignal<NodeDataOf<T>>());
    }
    // The library-wide change signal.
    ChangeSignal<GenericNodeChange> gobalChangeSignal()
    {
        assertOwnThread();
        return ChangeSignal<GenericNodeChange>(m_onGlobalChange);
    }

    // Whether a change of a T node would reach anybody.
    template <class T>
    bool hasChangeListeners() const;
    // Emits NodeChange on T's change signal, then GenericNodeChange on the
    // library-wide signal, both with the reader.
    template <class T>
    void emitChange(Node<T> node, std::uint64_t field, PreviousValueReader reader);

    // Drops every node and both maps and gives the library's position back.
    // Handles into the library must not be used afterwards.
    void purge();

    const MultiTypeStore& nodes() const { return m_nodes; }
    const IDMap& idMap() const { return m_rids; }
    const URLMap& urlMap() const { return m_urlMap; }

private:
    template <class T>
    void adoptChildren(Node<T> node);
    template <class T>
    Signal<NodeChange<Node<T>>>& nodeChangeSignal();
    Signal<NodeOwnerChange>& ownerChangeSignalAt(std::size_t typeIndex);
    // With internal checks on: the calling thread is the one that made the
    // library, whose table of libraries its handles name.
    void assertOwnThread() const
    {
#ifdef QUILLO_ASSERTIONS
        QUILLO_ASSERT(m_thread == &detail::s_libraries, "Using a library on another thread than the one that made it.");
#endif
    }
    // Clears the table entry and queues the position for reuse, when the
    // entry is still this library's.
    void releasePosition() noexcept;
    // Logs a URL that another node holds already.
    void reportAmbiguousURL(std::string_view nodeText, const NodeID& nodeID, URLNode url, RuntimeNodeID occupant);
    // The replay of one update that waited for the unlock; logs a failure.
    void replayURLUpdate(RuntimeNodeID id) noexcept;

    std::uint64_t m_index = 0;
    // The table of libraries of the thread that made the library.
    const detail::LibraryTable* m_thread = nullptr;
    Node<RootNodeData> m_rootNode;
    MultiTypeStore m_nodes;
    IDMap m_rids;
    URLMap m_urlMap;
    std::array<std::unique_ptr<Signal<NodeOwnerChange>>, nodeTypeCount> m_onOwnerChange;
    std::unique_ptr<detail::NodeChangeSignals> m_onNodeChange;
    Signal<GenericNodeChange> m_onGlobalChange;
    bool m_urlMapLocked = false;
    boost::unordered_flat_set<RuntimeNodeID, std::hash<RuntimeNodeID>> m_urlMapLockNodes;
    bool m_purged = false;
    AutoYielder* m_privateYielder = nullptr;
};

} // namespace quillo

#include "librarybase/store/detail/NodeAccess.h"
#include "librarybase/store/detail/FieldModification.h"
#include "librarybase/store/detail/ContainerWrites.h"
#include "librarybase/store/detail/StoreInstances.h"
