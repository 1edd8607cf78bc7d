/*
 * Checks how deeply JSON nests, by scanning raw text for brackets or by walking a parsed value
 * with an explicit stack. Both ways throw the same error as soon as the limit is passed, and
 * jsonTextNestsWithin turns that throw into false.
 */
#include "core/json/JsonNesting.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quillo {

namespace {

[[noreturn]] void throwTooDeep(std::size_t limit)
{
    throw std::runtime_error(fmt::format("The JSON value nests arrays and objects more than {} levels deep.", limit));
}

template <class Json>
void checkTree(const Json& root, std::size_t limit)
{
    // Containers still to visit, with their level.
    std::vector<std::pair<const Json*, std::size_t>> pending;
    // Scalars are never queued, so a root that is a plain number or string passes at once.
    if (root.is_structured())
        pending.emplace_back(&root, 1);
    while (!pending.empty()) {
        const auto [container, level] = pending.back();
        pending.pop_back();
        // Checking on removal, before the children are queued, means nothing below a container
        // that is too deep is visited.
        if (level > limit)
            throwTooDeep(limit);
        for (const Json& child : *container)
            if (child.is_structured())
                pending.emplace_back(&child, level + 1);
    }
}

} // namespace

void checkJsonTextNesting(std::string_view text, std::size_t limit)
{
    // With limit 2, [[1],[2]] peaks at level 2 and passes, while [[[ throws at its third bracket.
    std::size_t level = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Brackets inside strings are not structure, so "[[[" in quotes adds no level.
        if (inString) {
            if (c == '\\')
                ++i; // the escaped character cannot end the string
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++level > limit)
                throwTooDeep(limit);
            break;
        // The two closing kinds are not told apart: [} counts as closed, and the mismatch is left
        // to the parser.
        case ']':
        case '}':
            // A stray closing bracket is the parser's to report.
            if (level <= 1)
                return;
            --level;
            break;
        default:
            break;
        }
    }
}

bool jsonTextNestsWithin(std::string_view text, std::size_t limit)
{
    try {
        checkJsonTextNesting(text, limit);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

void checkJsonValueNesting(const nlohmann::json& value, std::size_t limit) { checkTree(value, limit); }

void checkJsonValueNesting(const nlohmann::ordered_json& value, std::size_t limit) { checkTree(value, limit); }

} // namespace quillo
