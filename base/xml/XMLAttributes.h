#pragma once
// The attributes of an XML element: one value per name, kept in insertion
// order so that a parsed element is written back in its own order. Beyond a
// few attributes a name index keeps lookups logarithmic, so elements with
// many attributes from outside are read and compared in n log n.
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillo {

namespace detail {
struct XMLTreeBuilder;
}

class XMLAttributes {
public:
    using Entry = std::pair<std::string, std::string>;
    using const_iterator = std::vector<Entry>::const_iterator;

    // The value of an attribute, or null when it is absent.
    const std::string* find(std::string_view name) const;
    std::string* find(std::string_view name);

    // Inserts or replaces; a replaced attribute keeps its position.
    void set(std::string_view name, std::string_view value);

    // Removes an attribute; false when it was absent.
    bool erase(std::string_view name);

    void clear();
    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    const_iterator begin() const { return m_entries.begin(); }
    const_iterator end() const { return m_entries.end(); }

    // Same names with the same values, in any order.
    friend bool operator==(const XMLAttributes& a, const XMLAttributes& b);

private:
    friend struct detail::XMLTreeBuilder;

    // From this many attributes on, names are looked up in the index.
    static constexpr std::size_t indexedFrom = 16;

    // For readers that already made sure the name is new.
    void appendNew(std::string name, std::string value);
    // The position of the attribute, or size() when it is absent.
    std::size_t position(std::string_view name) const;

    std::vector<Entry> m_entries;
    // Each name with its position in m_entries once there are indexedFrom
    // attributes or more; empty below.
    std::map<std::string, std::size_t, std::less<>> m_index;
};

} // namespace quillo
