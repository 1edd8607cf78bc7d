#pragma once
// Pieces of slash-separated path texts, as views into the text.
#include <string_view>
#include <utility>

namespace quillo {

// The text after the last slash; the whole text when there is none.
inline std::string_view lastSegment(std::string_view path)
{
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The name without its last extension, and that extension with its dot.
inline std::pair<std::string_view, std::string_view> splitExtension(std::string_view name)
{
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

} // namespace quillo
