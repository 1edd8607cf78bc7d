/*
 * Gives each library a position in a table of its thread and recycles positions under a new
 * generation, so that indices held by old handles stop matching. The constructor takes a position;
 * purge or the destructor, whichever comes first, gives it back through releasePosition. The table
 * and the record of freed positions are thread-local and are freed together at the thread's end.
 * The rest looks nodes up by ID or URL and replays the URL updates that waited for an unlock.
 */
#include "librarybase/store/Library.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "core/log/Log.h"
#include "librarybase/store/detail/LibraryTemplates.h"

namespace quillo {

namespace {

constexpr LogChannel logger("bramo.library.library");

constexpr std::uint64_t positionCount = Library::maxLibrariesPerThread;
static_assert(RuntimeNodeID::maxLibrary >> Library::positionBits > 0, "no room for a generation");

// Positions given back, longest ago first, and the generation of each
// position's current or last library.
struct FreedPositions {
    // A ring: count entries starting at first, wrapping at positionCount. Positions stay below
    // 1,024, so 16 bits hold them.
    std::uint16_t queue[positionCount];
    std::uint64_t first;
    std::uint64_t count;
    std::uint16_t generation[positionCount];
};
// A raw pointer without a destructor, so a library destroyed after LibraryTableOwner still reads
// null here.
constinit thread_local FreedPositions* s_freed = nullptr;

// The generation after this one at the position. The one whose index would
// be the null ID's library part is skipped.
std::uint16_t nextGeneration(std::uint64_t position, std::uint64_t generation)
{
    const std::uint64_t next = generation + 1;
    // Position 5 after generation 0 gives 1 << 10 | 5 = 1029. Once the index would exceed
    // maxLibrary, generations start again at 0.
    return (next << Library::positionBits | position) > RuntimeNodeID::maxLibrary ? 0
                                                                                  : static_cast<std::uint16_t>(next);
}

// Frees the thread's table when the thread ends; made on the first registration.
struct LibraryTableOwner {
    ~LibraryTableOwner()
    {
        std::free(detail::s_libraries.entries);
        detail::s_libraries = {};
        std::free(s_freed);
        s_freed = nullptr;
    }
};

// Appends a library at a fresh position.
void registerLibrary(Library* library)
{
    thread_local LibraryTableOwner owner;
    if (!s_freed) {
        // Zeroed memory is the valid start state: an empty queue and generation 0 for every
        // position.
        s_freed = static_cast<FreedPositions*>(std::calloc(1, sizeof(FreedPositions)));
        if (!s_freed)
            throw std::bad_alloc();
    }
    detail::LibraryTable& table = detail::s_libraries;
    if (table.length == table.capacity) {
        const std::uint64_t capacity = table.capacity == 0 ? 8 : table.capacity * 2;
        // Goes to a local first: a failed realloc leaves the old block alive and the table
        // unchanged. Capacities run 8, 16 and so on up to 1,024, which is exactly positionCount.
        auto* entries = static_cast<Library**>(std::realloc(table.entries, capacity * sizeof(Library*)));
        if (!entries)
            throw std::bad_alloc();
        table.entries = entries;
        table.capacity = capacity;
    }
    table.entries[table.length++] = library;
}

} // namespace

namespace detail {

constinit thread_local LibraryTable s_libraries;

void failOwnedElsewhere(std::string_view kind, RuntimeNodeID oldOwner, RuntimeNodeID newOwner)
{
    QUILLO_UNREACHABLE(fmt::format("{} node still owned by another node.{}<->{}", kind, oldOwner, newOwner));
}

void failDuplicateID(const NodeID& id)
{
    QUILLO_UNREACHABLE(fmt::format("Creating node for already existing ID: {}", id));
}

// Throws an exception that callers can catch, where failDuplicateID ends in QUILLO_UNREACHABLE.
void failForeignReference(std::string_view holder, std::string_view field, std::string_view target)
{
    throw std::runtime_error(
        fmt::format("Field {} of {} cannot refer to {}, a node of another library.", field, holder, target));
}

void failPreviousValueOfOtherField()
{
    QUILLO_UNREACHABLE("Reading the previous value of a field the change record is not about.");
}

void throwNoURL(std::string_view kind)
{
    throw std::runtime_error(fmt::format("Accessing URL of {} without URL.", kind));
}

} // namespace detail

template class ChangeSignal<GenericNodeChange>;

// The table's address identifies the constructing thread; assertOwnThread compares it with the
// calling thread's own.
Library::Library() : m_thread(&detail::s_libraries), m_onNodeChange(std::make_unique<detail::NodeChangeSignals>())
{
    detail::LibraryTable& table = detail::s_libraries;
    if (table.length < positionCount) {
        // Must be read before registerLibrary, which appends at this position and raises length. A
        // fresh position has generation 0, so the index equals the position.
        m_index = table.length;
        registerLibrary(this);
        return;
    }
    if (!s_freed || s_freed->count == 0)
        throw std::runtime_error(fmt::format(
            "Cannot open another library on this thread: all {} library indices are in use.", maxLibrariesPerThread));
    const std::uint64_t position = s_freed->queue[s_freed->first];
    s_freed->first = (s_freed->first + 1) % positionCount;
    --s_freed->count;
    // If position 3 was released by generation 0, the new index is 1 << 10 | 3 = 1027. An old
    // handle with index 3 reaches the same entry, but get compares the indices and returns null.
    m_index = std::uint64_t{s_freed->generation[position]} << positionBits | position;
    table.entries[position] = this;
}

Library::~Library() { releasePosition(); }

void Library::releasePosition() noexcept
{
    detail::LibraryTable& table = detail::s_libraries;
    const std::uint64_t position = m_index & positionMask;
    // After the thread's end the table is gone; on another thread it is not ours.
    if (position >= table.length || table.entries[position] != this || !s_freed)
        return;
    table.entries[position] = nullptr;
    s_freed->generation[position] = nextGeneration(position, m_index >> positionBits);
    // The ring cannot overflow, because a position is queued only while its entry is occupied.
    // With first 1022 and count 3, the slot is 1025 % 1024 = 1.
    s_freed->queue[(s_freed->first + s_freed->count) % positionCount] = static_cast<std::uint16_t>(position);
    ++s_freed->count;
}

void Library::initializeRootNode(RootNodeData data, const NodeID& id) { m_rootNode = create(std::move(data), id); }

void Library::initializeRootNode(Node<RootNodeData> node)
{
    assertOwnThread();
    QUILLO_ASSERT(node, "Accessing null node");
    QUILLO_ASSERT(Library::get(node.runtimeID().library()) == this, "Root node belongs to another library.");
    // Only the handle changes; a former root stays in the store.
    m_rootNode = node;
}

RuntimeNodeID Library::getRuntimeNodeID(const NodeID& id) const
{
    assertOwnThread();
    const auto found = m_rids.find(id);
    return found == m_rids.end() ? RuntimeNodeID() : found->second;
}

RuntimeNodeID Library::getNodeByURL(URLNode url) const
{
    assertOwnThread();
    QUILLO_ASSERT(!m_urlMapLocked, "Attempt to lookup node by URL during URL map lock");
    const auto found = m_urlMap.find(url);
    return found == m_urlMap.end() ? RuntimeNodeID() : found->second;
}

NodeID Library::getNodeID(RuntimeNodeID id)
{
    assertOwnThread();
    QUILLO_ASSERT(id, "Attempt to get node ID for invalid runtime node ID");
    QUILLO_ASSERT(id.type() < nodeTypeCount, "Node type index out of range.");
    // Turns the runtime type index into a static type, which selects the slot array to read.
    return withNodeType(id.type(), [&](auto type) {
        return m_nodes.get<typename decltype(type)::type>(id.node()).id;
    });
}

Signal<NodeOwnerChange>& Library::ownerChangeSignalAt(std::size_t typeIndex)
{
    assertOwnThread();
    auto& signal = m_onOwnerChange[typeIndex];
    // Held by pointer and never replaced, so the returned reference stays valid as long as the
    // library.
    if (!signal)
        signal = std::make_unique<Signal<NodeOwnerChange>>();
    return *signal;
}

void Library::purge()
{
    assertOwnThread();
    m_nodes = MultiTypeStore();
    m_rids = IDMap();
    m_urlMap = URLMap();
    // Their slots are gone: nothing is left to replay at the unlock.
    m_urlMapLockNodes.clear();
    m_purged = true;
    QUILLO_ASSERT((m_index & positionMask) < detail::s_libraries.length, "Library index out of bounds!?");
    releasePosition();
}

void Library::unlockURLUpdates() noexcept
{
    assertOwnThread();
    QUILLO_ASSERT(m_urlMapLocked, "Attempt to unlock URL map when not locked");
    // Cleared before the replay; while it is set, updateURLMap would defer the nodes again.
    m_urlMapLocked = false;
    // Iterates over a moved-out set, so an insertion during the replay cannot disturb the loop.
    // The clear brings the moved-from member to a known empty state.
    auto waiting = std::move(m_urlMapLockNodes);
    m_urlMapLockNodes.clear();
    for (RuntimeNodeID id : waiting)
        replayURLUpdate(id);
}

void Library::replayURLUpdate(RuntimeNodeID id) noexcept
{
    try {
        withNodeType(id.type(), [&](auto type) { updateURLMap(Node<typename decltype(type)::type>(id)); });
    } catch (...) {
        // Formatting or logging may throw as well, and an exception leaving this noexcept function
        // would terminate the program.
        try {
            logger.failure(LogLevel::error, fmt::format("Failed to update the URL of {} after the URL map lock", id),
                           std::current_exception());
        } catch (...) {
            // Logging failed too; the replay goes on regardless.
        }
    }
}

void Library::reportAmbiguousURL(std::string_view nodeText, const NodeID& nodeID, URLNode url, RuntimeNodeID occupant)
{
    logger.error("Node {} ({}) changes URL to {}, which is already occupied by {} ({})", nodeText, nodeID,
                 url.toString(), occupant, getNodeID(occupant));
}

} // namespace quillo
