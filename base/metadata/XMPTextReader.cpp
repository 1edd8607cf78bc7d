/*
 * Trims white space and reads numbers on string views, without copying the text. The consuming
 * readers work out the whole number first and advance the caller's view last, so a throw leaves
 * that view unchanged. The whole-text functions run them on a second view and reject any leftover.
 * Number reading does not skip white space: " 5" throws unless the caller strips it first.
 */
#include "base/metadata/XMPTextReader.h"

#include <charconv>
#include <string>

#include <fmt/format.h>

#include "base/metadata/XMPErrors.h"

namespace quillo::xmp_text {
namespace {

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Length of a Unicode white-space character encoded at the front (or, with
// `back`, at the end) of the text; 0 when there is none.
std::size_t spaceLength(std::string_view t, bool back)
{
    if (t.empty())
        return 0;
    if (isAsciiSpace(back ? t.back() : t.front()))
        return 1;
    // Each entry is a complete multi-byte sequence, so a match removes a whole character and not a
    // part of one.
    static constexpr std::string_view spaces[] = {
        "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
        "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
        "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
    };
    for (std::string_view s : spaces)
        if (back ? t.ends_with(s) : t.starts_with(s))
            return s.size();
    return 0;
}

[[noreturn]] void numberError(std::string_view what, std::string_view text)
{
    // Quotes at most 32 bytes, which keeps the message short when the input is long.
    throw XMPNumberError(fmt::format("Unexpected '{}' when converting to {}", text.substr(0, 32), what));
}

} // namespace

std::string_view stripLeft(std::string_view text)
{
    // Every pass removes at least one byte, and an empty text gives 0, so the loop ends.
    while (std::size_t n = spaceLength(text, false))
        text.remove_prefix(n);
    return text;
}

std::string_view stripRight(std::string_view text)
{
    while (std::size_t n = spaceLength(text, true))
        text.remove_suffix(n);
    return text;
}

std::int64_t readInteger(std::string_view& text, std::int64_t min, std::int64_t max)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Marks the position after the sign, so a lone "-" counts as having no digits.
    const std::size_t digits = i;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        const unsigned d = static_cast<unsigned>(text[i] - '0');
        // Checked before multiplying, because unsigned arithmetic would wrap silently. With
        // magnitude 1844674407370955161 the digit 5 still fits in 64 bits and 6 does not. The loop
        // continues after an overflow so that the error can quote the full number.
        if (magnitude > (UINT64_MAX - d) / 10)
            overflow = true;
        else
            magnitude = magnitude * 10 + d;
        ++i;
    }
    if (i == digits)
        numberError("an integer", text);
    // Expects min <= 0 <= max. Negating in unsigned arithmetic gives 2^63 for INT64_MIN, so
    // "-9223372036854775808" is accepted while the same digits without the sign overflow.
    const std::uint64_t limit = negative ? 0 - static_cast<std::uint64_t>(min) : static_cast<std::uint64_t>(max);
    if (overflow || magnitude > limit)
        throw XMPNumberError(fmt::format("Overflow when converting '{}' to an integer", text.substr(0, i)));
    text.remove_prefix(i);
    return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

double readDecimal(std::string_view& text)
{
    // Only the plain decimal forms: sign, digits, fraction, exponent.
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::size_t mantissaDigits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ++i;
        ++mantissaDigits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
            ++mantissaDigits;
        }
    }
    // Digits on either side of the point are enough: "5." and ".5" pass, "." does not.
    if (mantissaDigits == 0)
        numberError("a number", text);
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-'))
            ++j;
        const std::size_t expDigits = j;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9')
            ++j;
        // An exponent counts only if it has digits; "2em" reads as 2 and leaves "em".
        if (j > expDigits)
            i = j;
    }
    std::string_view number = text.substr(0, i);
    // std::from_chars does not accept a leading plus sign.
    if (number.front() == '+')
        number.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error == std::errc::result_out_of_range)
        throw XMPNumberError(fmt::format("Overflow when converting '{}' to a number", number));
    if (error != std::errc{} || end != number.data() + number.size())
        numberError("a number", text);
    text.remove_prefix(i);
    return value;
}

std::int64_t toInt64(std::string_view text)
{
    std::string_view rest = text;
    const std::int64_t value = readInt64(rest);
    // Reports the full text, not just the rest.
    if (!rest.empty())
        numberError("an integer", text);
    return value;
}

double toDouble(std::string_view text)
{
    std::string_view rest = text;
    const double value = readDecimal(rest);
    if (!rest.empty())
        numberError("a number", text);
    return value;
}

} // namespace quillo::xmp_text
