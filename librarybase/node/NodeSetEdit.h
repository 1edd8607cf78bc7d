#pragma once
// The changes a container write makes to a node-set field, collected
// before they are applied. While a write runs, the field must keep showing
// its previous content (listeners of owner changes read it); collecting the
// changes and applying them to the field in place afterwards spares the
// copy of the whole set that a separate working copy would cost on its
// first write. The edit keeps the binding and count the changed set would
// have, so that the set's checks and messages stay the same.
//
// Applying the edit records what it changed (NodeSetUndo), from which the
// previous content can be rebuilt when somebody asks for it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/Assert.h"
#include "librarybase/node/NodeSet.h"

namespace quillo {

// What applying an edit changed, enough to rebuild the previous content.
template <class Set>
struct NodeSetUndo {
    struct Entry {
        std::uint64_t key; // member position << 44 | slot index
        bool added;        // true: the edit added it; false: the edit removed it
    };

    std::uint16_t libraryBefore = Set::unbound;
    std::vector<Entry> entries;
    // Set when the edit emptied the set first: the whole previous content.
    std::optional<Set> before;

    // The content before the edit, given the content right after it.
    Set rebuild(const Set& after) const
    {
        if (before)
            return *before;
        Set result = after;
        for (const Entry& entry : entries) {
            SmallIntegerSet& slots = result.m_typeSet[entry.key >> 44];
            const std::uint64_t slot = entry.key & RuntimeNodeID::slotLimit;
            if (entry.added)
                slots.remove(slot);
            else
                slots.insert(slot);
        }
        result.m_library = libraryBefore;
        return result;
    }
};

// Base: a callable returning the field's current value (const Set&); it is
// called again for every look-up, so the field may move meanwhile.
template <class Set, class Base>
class NodeSetEdit {
public:
    explicit NodeSetEdit(Base base) : m_base(std::move(base))
    {
        const Set& current = m_base();
        m_library = current.libraryIndex();
        m_count = current.count();
    }

    // The checks and messages of NodeSet::add.
    template <class U>
    void add(Node<U> node)
    {
        QUILLO_ASSERT(node, "Adding null node to node set.");
        const RuntimeNodeID id = node.runtimeID();
        if (m_library == Set::unbound)
            m_library = id.library();
        QUILLO_ASSERT(id.library() == m_library, "Mixing nodes of different libraries in a single NodeSet");
        const std::uint64_t key = keyOf<U>(id);
        if (!containsKey(key)) {
            m_changes.insert_or_assign(key, true);
            ++m_count;
        }
    }

    // The checks and messages of NodeSet::remove.
    template <class U>
    void remove(Node<U> node)
    {
        QUILLO_ASSERT(node, "Removing null node from node set.");
        const RuntimeNodeID id = node.runtimeID();
        QUILLO_ASSERT(m_library == Set::unbound || id.library() == m_library,
                      "Attempt to remove node of foreign library from NodeSet.");
        if (m_library == Set::unbound)
            return; // an unbound set holds nothing
        const std::uint64_t key = keyOf<U>(id);
        if (!containsKey(key))
            return;
        --m_count;
        if (m_count == 0)
            clear();
        else
            m_changes.insert_or_assign(key, false);
    }

    void removeAll() { clear(); }

    // The number of nodes the set holds with the changes.
    std::uint64_t count() const { return m_count; }

    // Applies the changes to the field in place. With "undo" it records
    // what changed; a set emptied by the edit moves its previous content
    // there instead of copying it.
    void applyTo(Set& field, NodeSetUndo<Set>* undo) const
    {
        if (undo)
            undo->libraryBefore = field.m_library;
        if (m_cleared) {
            if (undo)
                undo->before = std::move(field);
            field = Set();
        }
        for (const auto& [key, present] : m_changes) {
            SmallIntegerSet& slots = field.m_typeSet[key >> 44];
            const std::uint64_t slot = key & RuntimeNodeID::slotLimit;
            if (present == slots.contains(slot))
                continue;
            if (present)
                slots.insert(slot);
            else
                slots.remove(slot);
            if (undo && !undo->before)
                undo->entries.push_back({key, present});
        }
        field.m_library = m_library;
    }

private:
    template <class U>
    static std::uint64_t keyOf(RuntimeNodeID id)
    {
        return std::uint64_t{Set::template position<U>} << 44 | id.node();
    }

    bool containsKey(std::uint64_t key) const
    {
        if (const auto found = m_changes.find(key); found != m_changes.end())
            return found->second;
        if (m_cleared)
            return false;
        return m_base().m_typeSet[key >> 44].contains(key & RuntimeNodeID::slotLimit);
    }

    // From here on the previous content counts for nothing.
    void clear()
    {
        m_cleared = true;
        m_changes.clear();
        m_count = 0;
        m_library = Set::unbound;
    }

    Base m_base;
    std::uint16_t m_library = Set::unbound;
    std::uint64_t m_count = 0;
    bool m_cleared = false;
    boost::unordered_flat_map<std::uint64_t, bool> m_changes;
};

} // namespace quillo
