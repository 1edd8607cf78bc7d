/*
 * Reads GPS coordinates written as text into up to three numbers, a sign and a compass letter.
 * isCoordinateText tests the raw bytes, readCoordinateText parses and throws on anything it does
 * not know, and isReadableCoordinateText joins both into a yes or no. Numbers written with decimal
 * commas are rewritten before parsing.
 */
#include "base/metadata/GPSCoordinateText.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "base/metadata/XMPErrors.h"
#include "base/metadata/XMPTextReader.h"

namespace quillo {
namespace {

// Three decimals written with decimal commas, "52,00000,50,00000,34,01180":
// six groups of digits apart by single commas and nothing else. The text
// with decimal points and blanks in their place, or nothing for any other.
std::optional<std::string> withDecimalPoints(std::string_view text)
{
    const std::string_view numbers = xmp_text::strip(text);
    if (numbers.empty() || numbers.find_first_not_of("0123456789,") != std::string_view::npos
        || std::count(numbers.begin(), numbers.end(), ',') != 5 || numbers.front() == ','
        || numbers.back() == ',' || numbers.find(",,") != std::string_view::npos)
        return std::nullopt;
    std::string readable(numbers);
    // Commas alternate between decimal point and separator, starting with a point:
    // "52,00000,50,00000,34,01180" becomes "52.00000 50.00000 34.01180".
    bool decimal = true;
    for (char& c : readable) {
        if (c == ',') {
            c = decimal ? '.' : ' ';
            decimal = !decimal;
        }
    }
    return readable;
}

// The text before the first zero byte.
std::string_view textUpToTerminator(std::span<const std::uint8_t> data)
{
    const std::string_view all(reinterpret_cast<const char*>(data.data()), data.size());
    return all.substr(0, all.find('\0'));
}

} // namespace

// True for at least one character before the first zero byte and nothing but zeros after it, so
// "52" with zero padding passes and "52", zero, "N" does not. Bytes from 0x80 up are let through,
// which the UTF-8 degree sign needs.
bool isCoordinateText(std::span<const std::uint8_t> data)
{
    const auto end = std::find(data.begin(), data.end(), std::uint8_t(0));
    if (end == data.begin() || std::any_of(end, data.end(), [](std::uint8_t b) { return b != 0; }))
        return false;
    return std::all_of(data.begin(), end, [](std::uint8_t b) { return (b >= 0x20 && b != 0x7F) || b == '\t'; });
}

CoordinateText readCoordinateText(std::string_view text)
{
    const auto invalid = [&] { return std::runtime_error(fmt::format("Invalid GPS coordinate text: '{}'", text)); };
    // Has to happen first, because the loop treats a comma as a separator and would meet six
    // numbers, failing at the fourth. The string must also outlive `rest`, which views it.
    const std::optional<std::string> readable = withDecimalPoints(text);
    CoordinateText result;
    int count = 0;
    std::string_view rest = readable ? std::string_view(*readable) : text;
    while (!rest.empty()) {
        const char c = rest.front();
        // Unit marks count as mere separators: 52 deg 30' 36" N gives the parts 52, 30, 36 and the
        // reference N, told apart by order alone.
        if (c == ' ' || c == ',' || c == ';' || c == '\'' || c == '"' || c == '\t') {
            rest.remove_prefix(1);
        } else if (rest.starts_with("deg")) {
            rest.remove_prefix(3);
        } else if (rest.starts_with("\xC2\xB0")) { // the degree sign in UTF-8
            rest.remove_prefix(2);
        } else if (c == 'N' || c == 'S' || c == 'E' || c == 'W') {
            if (result.reference)
                throw invalid();
            result.reference = c;
            rest.remove_prefix(1);
        } else if ((c >= '0' && c <= '9') || c == '.' || (c == '-' && count == 0)) {
            // A minus sign is taken only before the first number. It is kept apart from the value,
            // so "-0 30" stays negative although its degrees are 0.
            if (count == 3)
                throw invalid();
            if (c == '-') {
                result.negative = true;
                rest.remove_prefix(1);
            }
            const std::size_t length = rest.find_first_not_of("0123456789./");
            const std::string_view number = rest.substr(0, length);
            rest.remove_prefix(number.size());
            // A number may be a fraction, as in "3401/100" for 34.01.
            const std::size_t slash = number.find('/');
            double value = 0;
            try {
                if (slash == std::string_view::npos) {
                    value = xmp_text::toDouble(number);
                } else {
                    const double denominator = xmp_text::toDouble(number.substr(slash + 1));
                    if (denominator == 0)
                        throw invalid();
                    value = xmp_text::toDouble(number.substr(0, slash)) / denominator;
                }
            } catch (const XMPNumberError&) {
                throw invalid();
            }
            if (!std::isfinite(value) || value < 0)
                throw invalid();
            // The test for three numbers above keeps the index within 0 to 2.
            result.parts[count++] = value;
        } else {
            throw invalid();
        }
    }
    // Reached with text that is empty or holds only separators or a letter, such as "N".
    if (count == 0)
        throw invalid();
    return result;
}

bool isReadableCoordinateText(std::span<const std::uint8_t> data)
{
    if (!isCoordinateText(data))
        return false;
    // The parser reports failure by throwing, so the attempt itself is the test and its result is
    // discarded.
    try {
        (void)readCoordinateText(textUpToTerminator(data));
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

} // namespace quillo
