#pragma once
// Comparing texts with the ASCII letters A-Z taken as a-z; other bytes as they are.
#include <algorithm>
#include <string_view>

namespace quillo {

inline bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

} // namespace quillo
