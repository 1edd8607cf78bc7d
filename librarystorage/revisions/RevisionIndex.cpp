/*
 * Keeps the entry list and the id-to-position map in step: each map value is the index of that
 * id's entry, so a change of order in the list is repeated in the map.
 */
#include "librarystorage/revisions/RevisionIndex.h"

#include <algorithm>

namespace quillo {

// The pointer leads into the vector, so do not keep it across put, remove or reverse.
const RevisionIndex::Entry* RevisionIndex::find(const RevisionID& id) const
{
    const auto found = m_positions.find(id);
    return found == m_positions.end() ? nullptr : &m_entries[found->second];
}

void RevisionIndex::put(Entry entry)
{
    const auto [found, added] = m_positions.try_emplace(entry.info.hash, m_entries.size());
    if (added)
        m_entries.push_back(std::move(entry));
    else
        m_entries[found->second] = std::move(entry);
}

void RevisionIndex::remove(const RevisionID& id)
{
    const auto found = m_positions.find(id);
    if (found == m_positions.end())
        return;
    const std::size_t position = found->second;
    m_positions.erase(found);
    // Removing position 1 of three turns the third entry's 2 into 1.
    for (auto& [key, value] : m_positions)
        if (value > position)
            --value;
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(position));
}

void RevisionIndex::reverse()
{
    std::ranges::reverse(m_entries);
    // For an empty index this wraps, but the loop then has nothing to apply it to.
    const std::size_t last = m_entries.size() - 1;
    for (auto& [key, value] : m_positions)
        value = last - value;
}

} // namespace quillo
