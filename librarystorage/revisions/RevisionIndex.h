#pragma once
// The in-memory index of a revision store: one entry per held revision,
// in the store's order, and a map from id to position.
#include <cstddef>
#include <unordered_map>
#include <vector>

#include "librarybase/revision/LibraryRevision.h"

namespace quillo {

class RevisionIndex {
public:
    struct Entry {
        bool isDiff = false;
        RevisionInfo info;
        RevisionID diffBase; // the stored diff's base; all zero for a full revision
    };

    const Entry* find(const RevisionID& id) const;
    bool contains(const RevisionID& id) const { return m_positions.contains(id); }
    std::size_t size() const { return m_entries.size(); }
    const std::vector<Entry>& entries() const { return m_entries; }

    // Replaces the entry of the same id in place, or appends it.
    void put(Entry entry);
    // Removes the entry; later entries move up by one. No effect for an unknown id.
    void remove(const RevisionID& id);
    // Reverses the order of the entries.
    void reverse();

private:
    std::vector<Entry> m_entries;
    std::unordered_map<RevisionID, std::size_t> m_positions;
};

} // namespace quillo
