#pragma once
// JSON texts that nest arrays far deeper than any reader allows, for the
// tests that such input is refused without a recursion.
#include <cstddef>
#include <string>
#include <string_view>

namespace quillo::test {

// How deep the hostile inputs of the tests nest: about 200 KB of text.
constexpr std::size_t hostileJsonNesting = 100'000;

// "[[[...]]]", `levels` arrays in all.
inline std::string nestedJsonArrays(std::size_t levels = hostileJsonNesting)
{
    return std::string(levels, '[') + std::string(levels, ']');
}

// {"<member>": [[[...]]]}: an object whose one member nests the arrays.
inline std::string objectWithNestedMember(std::string_view member, std::size_t levels = hostileJsonNesting)
{
    return "{\"" + std::string(member) + "\": " + nestedJsonArrays(levels) + "}";
}

} // namespace quillo::test
