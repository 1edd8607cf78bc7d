#pragma once
// Positions of named records by name: the names sorted once, then found by
// binary search. Building and each lookup cost comparisons logarithmic in
// the records per name, and no crafted set of names (field names come from
// peers and files) can make that worse. Of records sharing a name the
// first is found.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace quillo {

template <class Name>
class NameIndex {
public:
    // Every record of the range under the name nameOf gives it.
    template <class Records, class NameOf>
    NameIndex(const Records& records, NameOf nameOf)
    {
        std::size_t position = 0;
        for (const auto& record : records)
            m_entries.push_back({nameOf(record), position++});
        std::stable_sort(m_entries.begin(), m_entries.end(),
                         [](const Entry& a, const Entry& b) { return a.name < b.name; });
    }

    std::optional<std::size_t> find(const Name& name) const
    {
        const auto found = std::lower_bound(m_entries.begin(), m_entries.end(), name,
                                            [](const Entry& entry, const Name& n) { return entry.name < n; });
        if (found == m_entries.end() || name < found->name)
            return std::nullopt;
        return found->position;
    }
    bool contains(const Name& name) const { return find(name).has_value(); }

private:
    struct Entry {
        Name name;
        std::size_t position;
    };
    std::vector<Entry> m_entries;
};

// Field names as views of texts that outlive the index.
using FieldNameIndex = NameIndex<std::string_view>;

} // namespace quillo
