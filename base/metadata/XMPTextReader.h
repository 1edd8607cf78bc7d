#pragma once
// Reading numbers from the front of XMP texts: an optional sign and digits
// (integers), or a decimal number with fraction and exponent. Missing digits
// or a value that does not fit throw XMPNumberError.
#include <cstdint>
#include <string_view>

namespace quillo::xmp_text {

// White space at the start or end, ASCII and Unicode.
std::string_view stripLeft(std::string_view text);
std::string_view stripRight(std::string_view text);
inline std::string_view strip(std::string_view text) { return stripRight(stripLeft(text)); }

// Consumes an integer from the front of `text`.
std::int64_t readInteger(std::string_view& text, std::int64_t min, std::int64_t max);
inline std::int64_t readInt64(std::string_view& text)
{
    return readInteger(text, INT64_MIN, INT64_MAX);
}
// Consumes a decimal number from the front of `text`.
double readDecimal(std::string_view& text);

// The whole text as a number; anything else throws XMPNumberError.
std::int64_t toInt64(std::string_view text);
double toDouble(std::string_view text);

} // namespace quillo::xmp_text
