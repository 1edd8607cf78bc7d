#include "base/xml/XMLAttributes.h"

namespace quillo {

std::size_t XMLAttributes::position(std::string_view name) const
{
    if (!m_index.empty()) {
        const auto it = m_index.find(name);
        return it == m_index.end() ? m_entries.size() : it->second;
    }
    std::size_t i = 0;
    while (i < m_entries.size() && m_entries[i].first != name)
        ++i;
    return i;
}

const std::string* XMLAttributes::find(std::string_view name) const
{
    const std::size_t i = position(name);
    return i < m_entries.size() ? &m_entries[i].second : nullptr;
}

std::string* XMLAttributes::find(std::string_view name)
{
    const std::size_t i = position(name);
    return i < m_entries.size() ? &m_entries[i].second : nullptr;
}

void XMLAttributes::set(std::string_view name, std::string_view value)
{
    if (std::string* existing = find(name))
        existing->assign(value);
    else
        appendNew(std::string(name), std::string(value));
}

void XMLAttributes::appendNew(std::string name, std::string value)
{
    m_entries.emplace_back(std::move(name), std::move(value));
    if (!m_index.empty()) {
        m_index.emplace(m_entries.back().first, m_entries.size() - 1);
    } else if (m_entries.size() == indexedFrom) {
        for (std::size_t i = 0; i < m_entries.size(); ++i)
            m_index.emplace(m_entries[i].first, i);
    }
}

bool XMLAttributes::erase(std::string_view name)
{
    const std::size_t i = position(name);
    if (i == m_entries.size())
        return false;
    // The index goes first: `name` may view the erased entry's own name.
    if (m_entries.size() - 1 < indexedFrom) {
        m_index.clear();
    } else {
        m_index.erase(m_index.find(name));
        for (auto& [indexed, at] : m_index)
            if (at > i)
                --at;
    }
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
}

void XMLAttributes::clear()
{
    m_entries.clear();
    m_index.clear();
}

bool operator==(const XMLAttributes& a, const XMLAttributes& b)
{
    if (a.size() != b.size())
        return false;
    for (const XMLAttributes::Entry& entry : a.m_entries) {
        const std::string* other = b.find(entry.first);
        if (!other || *other != entry.second)
            return false;
    }
    return true;
}

} // namespace quillo
