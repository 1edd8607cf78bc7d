#include "base/xml/XMLAttributes.h"

#include <algorithm>

namespace quillo {

const std::string* XMLAttributes::find(std::string_view name) const
{
    for (const Entry& entry : m_entries)
        if (entry.first == name)
            return &entry.second;
    return nullptr;
}

std::string* XMLAttributes::find(std::string_view name)
{
    for (Entry& entry : m_entries)
        if (entry.first == name)
            return &entry.second;
    return nullptr;
}

void XMLAttributes::set(std::string_view name, std::string_view value)
{
    if (std::string* existing = find(name))
        existing->assign(value);
    else
        m_entries.emplace_back(std::string(name), std::string(value));
}

bool XMLAttributes::erase(std::string_view name)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.first == name; });
    if (it == m_entries.end())
        return false;
    m_entries.erase(it);
    return true;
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
