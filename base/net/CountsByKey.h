#pragma once
// Connections counted per key (an address, an address group, a device) and
// in all. Taking back a count that was never added is an internal fault.
#include <cstddef>
#include <map>

#include "core/Assert.h"

namespace quillo {

template <class Key>
class CountsByKey {
public:
    std::size_t of(const Key& key) const
    {
        auto entry = m_counts.find(key);
        return entry == m_counts.end() ? 0 : entry->second;
    }
    std::size_t total() const { return m_total; }
    // Every key that holds one or more, with its count.
    const std::map<Key, std::size_t>& perKey() const { return m_counts; }

    void add(const Key& key)
    {
        ++m_counts[key];
        ++m_total;
    }
    void remove(const Key& key)
    {
        auto entry = m_counts.find(key);
        QUILLO_ASSERT(entry != m_counts.end(), "A connection count taken back by a key it was not added by");
        if (entry == m_counts.end())
            return;
        if (--entry->second == 0)
            m_counts.erase(entry);
        --m_total;
    }

private:
    std::map<Key, std::size_t> m_counts;
    std::size_t m_total = 0;
};

} // namespace quillo
