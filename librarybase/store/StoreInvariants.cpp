/*
 * Checks a library's store in two sweeps over its slots and returns the contradictions as text
 * lines. The first sweep compares each slot's identity and URL with the library's two maps and
 * notes, for every node found in an owning field, which node and field hold it. The second
 * compares those notes with the owner link stored in each slot. Totals gathered on the way are
 * then set against the map sizes. A contradiction is recorded and the sweep goes on, so one run
 * can report many.
 */
#include "librarybase/store/StoreInvariants.h"

#include <unordered_map>

#include <fmt/format.h>

#include "librarybase/store/Library.h"

namespace quillo {

namespace {

// Whether the ID names a node of one of the types.
template <class... T>
struct IsOfType {
    // Wrapped in a class template so that mp_apply can unpack an owner type list into it.
    static bool check(RuntimeNodeID id) { return tryConcreteType<T...>(id).has_value(); }
};

struct Holder {
    RuntimeNodeID node;
    std::string_view field;
};

// Serves a single run: the counters and holder notes accumulate, and the result is moved out at
// the end.
class Checker {
public:
    explicit Checker(Library& library) : m_library(library) {}

    std::vector<std::string> run()
    {
        // Must finish for all types before any owner is checked, since a node's holder may be of a
        // type visited later.
        forEachNodeType([&](auto type) { collect<typename decltype(type)::type>(); });
        forEachNodeType([&](auto type) { checkOwners<typename decltype(type)::type>(); });
        // Finds stale entries that the per-slot lookups cannot see: with 3 slots that all map
        // correctly and 4 map entries, only the sizes differ.
        if (m_library.idMap().size() != m_slotCount)
            fail("NodeID map has {} entries for {} slots", m_library.idMap().size(), m_slotCount);
        if (m_library.urlMap().size() != m_urlCount)
            fail("URL map has {} entries for {} slots with a URL", m_library.urlMap().size(), m_urlCount);
        for (const auto& [url, node] : m_library.urlMap())
            if (!node || node.library() != m_library.index() || node.type() >= nodeTypeCount)
                fail("URL map entry {} names no node of this library: {}", url.toString(), node);
        return std::move(m_problems);
    }

private:
    template <class... Args>
    void fail(fmt::format_string<Args...> format, Args&&... args)
    {
        m_problems.push_back(fmt::format(format, std::forward<Args>(args)...));
    }

    // Walks the slots of T: identities, URLs and the nodes its owning fields hold.
    template <class T>
    void collect()
    {
        const std::uint64_t count = m_library.nodeCount<T>();
        m_slotCount += count;
        for (std::uint64_t index = 0; index < count; ++index) {
            const RuntimeNodeID rid(m_library.index(), nodeTypeIndex<T>, index);
            const NodeSlot<T>& slot = m_library.slot<T>(index);
            if (slot.id.empty())
                fail("{} has the empty NodeID", rid);
            // Also exposes a NodeID shared by two slots, because the map can lead to only one of
            // them.
            if (m_library.getRuntimeNodeID(slot.id) != rid)
                fail("NodeID {} of {} maps to {}", slot.id, rid, m_library.getRuntimeNodeID(slot.id));
            if (slot.url) {
                ++m_urlCount;
                if (!NodeURLTraits<T>::ownURL)
                    fail("{} has a URL but its type keeps none", rid);
                const auto mapped = m_library.urlMap().find(slot.url);
                const RuntimeNodeID holder = mapped == m_library.urlMap().end() ? RuntimeNodeID() : mapped->second;
                if (holder != rid)
                    fail("URL {} of {} maps to {}", slot.url.toString(), rid, holder);
            }
            forEachField<T>([&](auto field) {
                using Field = decltype(field);
                if constexpr (isOwningRole(Field::role)) {
                    forEachNodeIn(slot.data.*Field::member, [&](auto child) {
                        if (child.runtimeID().library() != m_library.index())
                            fail("{}.{} of {} holds {} of another library", NodeTypeTraits<T>::kind, Field::name, rid,
                                 child.runtimeID());
                        // One entry per occurrence, so a node held twice, even by the same field,
                        // counts as two holders.
                        m_holders[child.runtimeID()].push_back({rid, Field::name});
                    });
                }
            });
        }
    }

    // Every owner link names the one node whose owning field holds the node.
    template <class T>
    void checkOwners()
    {
        const std::uint64_t count = m_library.nodeCount<T>();
        for (std::uint64_t index = 0; index < count; ++index) {
            const RuntimeNodeID rid(m_library.index(), nodeTypeIndex<T>, index);
            const RuntimeNodeID owner = m_library.slot<T>(index).owner;
            const auto found = m_holders.find(rid);
            const std::size_t holders = found == m_holders.end() ? 0 : found->second.size();
            // The owner link is not compared here, as no single holder could be the right one.
            if (holders > 1)
                fail("{} is held by {} owning fields, first {}", rid, holders, found->second.front().node);
            if (holders == 0 && owner)
                fail("{} names owner {}, whose owning fields do not hold it", rid, owner);
            // A null owner is reported here too when a field holds the node; unheld and unowned
            // together pass.
            if (holders == 1 && found->second.front().node != owner)
                fail("{} is held by {}.{} but names owner {}", rid, found->second.front().node,
                     found->second.front().field, owner);
            // The root is left out of the type check only; an owner link on it still has to match
            // a holder above.
            if constexpr (!std::is_same_v<T, RootNodeData>) {
                if (owner && !boost::mp11::mp_apply<IsOfType, OwnerTypes<T>>::check(owner))
                    fail("{} has owner {} of a type not in its owner list", rid, owner);
            }
        }
    }

    Library& m_library;
    std::unordered_map<RuntimeNodeID, std::vector<Holder>> m_holders;
    std::uint64_t m_slotCount = 0;
    std::uint64_t m_urlCount = 0;
    std::vector<std::string> m_problems;
};

} // namespace

std::vector<std::string> checkStoreInvariants(Library& library) { return Checker(library).run(); }

} // namespace quillo
