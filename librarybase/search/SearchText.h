#pragma once
// Text comparisons of the search expressions: trimming white space, equality
// under full case folding and a case-insensitive substring test.
#include <string>
#include <string_view>

namespace quillo {

// The text without leading and trailing white space (Unicode white space).
std::string_view trimWhiteSpace(std::string_view text);

// The text with every code point mapped to lower case. Throws
// std::runtime_error for invalid UTF-8.
std::u32string lowerCaseCodePoints(std::string_view text);
std::string lowerCase(std::string_view text);

// Whether the lower-cased pattern occurs in the lower-cased text (an empty
// pattern occurs everywhere). Throws std::runtime_error for invalid UTF-8.
bool containsIgnoringCase(std::string_view text, std::string_view pattern);

// Whether both texts are equal under full case folding; texts that are no
// valid UTF-8 compare byte by byte.
bool equalFolded(std::string_view a, std::string_view b);

} // namespace quillo
