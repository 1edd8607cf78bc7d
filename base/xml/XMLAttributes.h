#pragma once
// The attributes of an XML element: one value per name, kept in insertion
// order so that a parsed element is written back in its own order.
#include <cstddef>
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

    void clear() { m_entries.clear(); }
    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    const_iterator begin() const { return m_entries.begin(); }
    const_iterator end() const { return m_entries.end(); }

    // Same names with the same values, in any order.
    friend bool operator==(const XMLAttributes& a, const XMLAttributes& b);

private:
    friend struct detail::XMLTreeBuilder;

    // For readers that already made sure the name is new.
    void appendNew(std::string name, std::string value) { m_entries.emplace_back(std::move(name), std::move(value)); }

    std::vector<Entry> m_entries;
};

} // namespace quillo
