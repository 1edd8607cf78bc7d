#pragma once
// The keyword text of a file: paths ("A|B|C") separated by one NUL; the
// first two NULs in a row separate the assigned paths from the suggested ones.
#include <string_view>

namespace quillo {

inline constexpr std::string_view keywordSuggestionSeparator("\0\0", 2);

// The assigned paths of a keyword text, the suggested ones left out.
inline std::string_view assignedKeywordText(std::string_view text)
{
    return text.substr(0, text.find(keywordSuggestionSeparator));
}

// Calls visit(path) for each path of one part of a keyword text, empty ones included.
template <class Visit>
void forEachKeywordPath(std::string_view part, Visit&& visit)
{
    std::size_t start = 0;
    while (true) {
        const auto end = part.find('\0', start);
        visit(part.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return;
        start = end + 1;
    }
}

} // namespace quillo
