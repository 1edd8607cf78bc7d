// The text forms of XMP values: rationals, GPS coordinates, durations and
// date-times.
#include <cmath>
#include <numeric>
#include <vector>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "base/metadata/XMPDateTime.h"
#include "base/metadata/XMPErrors.h"
#include "base/metadata/XMPRecords.h"
#include "base/metadata/XMPTextReader.h"

namespace quillo {

using namespace xmp_text;

namespace {

// Reports broken structure, such as a wrong separator in a date; values out of range get
// XMPDateTimeError instead.
[[noreturn]] void enforcementFailed() { throw std::runtime_error("Enforcement failed"); }

bool startsWithChar(std::string_view text, char c) { return !text.empty() && text.front() == c; }

// Reads "0." followed by the text as a decimal number, consuming from text
// what the number took beyond the "0.".
double readFraction(std::string_view& text)
{
    // Putting "0." in front lets readDecimal parse digits that have lost their point. For "5/2" it
    // reads 0.5 and takes 3 characters, so 1 is removed from text and "/2" is left.
    std::string fraction = "0.";
    fraction.append(text);
    std::string_view rest = fraction;
    const double value = readDecimal(rest);
    const std::size_t consumed = fraction.size() - rest.size();
    text.remove_prefix(consumed > 2 ? consumed - 2 : 0);
    return value;
}

} // namespace

// Reads an integer with an optional decimal part, then an optional denominator: "1/2" gives 1/2,
// "2.8" and "f/2.8" give 14/5, and "2.5/2" becomes 5/2 first and then 5/4. A lone integer such as
// "5" throws.
XMPRational XMPRational::fromString(std::string_view input)
{
    std::string_view text = strip(input);
    if (text.starts_with("f/"))
        text = strip(text.substr(2));
    // The sign has to be noted before readInt64 consumes it: "-0.5" has a whole part of 0, which
    // cannot carry the minus, yet must end as -1/2.
    const bool negative = startsWithChar(text, '-');
    const std::int64_t whole = readInt64(text);
    text = stripLeft(text);
    if (text.empty() || (text.front() != '/' && text.front() != ',' && text.front() != '.'))
        throw std::runtime_error("Missing '/' in rational value.");
    XMPRational result{whole, 1};
    if (text.front() == '.' || text.front() == ',') {
        text = stripLeft(text.substr(1));
        const double fraction = readFraction(text);
        // Works on the magnitude because the fraction moves away from zero for negative input too:
        // -1.5 is 1 + 0.5 with the sign put back later. The cast precedes the negation, since
        // negating the smallest 64-bit integer would overflow.
        const double magnitude = (whole < 0 ? -static_cast<double>(whole) : static_cast<double>(whole)) + fraction;
        const double scaled = std::round(magnitude * 1'000'000.0);
        // 9.2e18 lies just under the largest 64-bit integer, so the cast below stays in range;
        // written as a negated comparison, the test catches NaN as well.
        if (!(scaled < 9.2e18))
            throw XMPNumberError(fmt::format("Overflow when converting '{}' to a rational", input));
        const auto m = static_cast<std::int64_t>(scaled);
        // Zero keeps the denominator 1,000,000; dividing by the gcd would give 0/1.
        if (m == 0) {
            result = {0, 1'000'000};
        } else {
            const std::int64_t g = std::gcd(m, std::int64_t{1'000'000});
            result = {negative ? -(m / g) : m / g, 1'000'000 / g};
        }
    }
    if (startsWithChar(text, '/')) {
        text = stripLeft(text.substr(1));
        const std::int64_t denominator = readInt64(text);
        // Wraps like the written arithmetic would rather than trapping.
        result.denom = static_cast<std::int64_t>(static_cast<std::uint64_t>(result.denom)
                                                 * static_cast<std::uint64_t>(denominator));
    }
    // A space ends the value, so "1/2 s" is read as 1/2 while "1/2s" throws.
    if (!text.empty() && text.front() != ' ')
        throw std::runtime_error(fmt::format("Unexpected text following rational: {}", input));
    return result;
}

// Accepts degrees with decimal minutes, as in "48,7.5N", or degrees, minutes and whole seconds, as
// in "48,7,30N"; both give 48 degrees, 7.5 minutes, north. What remains after the last number must
// be the reference letter alone.
XMPGPSCoord XMPGPSCoord::fromString(std::string_view input)
{
    const std::string_view text = strip(input);
    if (text.empty())
        throw std::runtime_error("Empty GPS coordinate.");
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    XMPGPSCoord result;
    std::string_view first = parts[0];
    std::string remainder;
    if (parts.size() == 2) {
        result.degrees = static_cast<std::int32_t>(readInteger(first, INT32_MIN, INT32_MAX));
        std::string_view minutes = strip(parts[1]);
        // An E behind the digits could be taken for the start of an exponent, so it is cut off
        // before the number is read and put back after whatever remains: "30.5E" gives 30.5 and
        // the remainder "E".
        if (minutes.ends_with('E') || minutes.ends_with('e')) {
            std::string_view number = minutes.substr(0, minutes.size() - 1);
            result.minutes = readDecimal(number);
            remainder = std::string(number) + minutes.back();
        } else {
            result.minutes = readDecimal(minutes);
            remainder = std::string(minutes);
        }
    } else if (parts.size() == 3) {
        result.degrees = static_cast<std::int32_t>(readInteger(first, INT32_MIN, INT32_MAX));
        const std::int64_t whole = toInt64(parts[1]);
        std::string_view seconds = parts[2];
        const std::int64_t s = readInt64(seconds);
        result.minutes = static_cast<double>(whole) + static_cast<double>(s) * (1.0 / 60);
        remainder = std::string(seconds);
    } else {
        throw std::runtime_error(fmt::format("Invalid number if GPS coordinate segments: {}", input));
    }
    const std::string_view ref = strip(remainder);
    if (ref.size() != 1)
        throw std::runtime_error(fmt::format("Missing GPS coordinate reference: {}", input));
    switch (ref.front()) {
    case 'N': result.reference = Ref::north; break;
    case 'S': result.reference = Ref::south; break;
    case 'E': result.reference = Ref::east; break;
    case 'W': result.reference = Ref::west; break;
    default: throw std::runtime_error(fmt::format("Unexpected GPS reference: {}", input));
    }
    return result;
}

// Reads frames, then optionally 'f' with a rate and 's' with its divisor: "100f30000s1001" is 100
// frames at 30000/1001, and "100" has the rate 1/1.
XMPTime XMPTime::fromString(std::string_view text)
{
    XMPTime result{0, {1, 1}};
    if (text == "maximum") {
        result.frames = INT64_MAX;
        return result;
    }
    result.frames = readInt64(text);
    if (startsWithChar(text, 'f')) {
        text.remove_prefix(1);
        result.framerate.num = readInt64(text);
        if (startsWithChar(text, 's')) {
            text.remove_prefix(1);
            result.framerate.denom = readInt64(text);
        }
    }
    return result;
}

std::string XMPTime::toString() const
{
    // The word is used at the rate 1/1 only; with another rate the number is written out, because
    // fromString accepts no rate after "maximum".
    if (framerate == XMPRational{1, 1})
        return frames == INT64_MAX ? std::string("maximum") : fmt::format("{}", frames);
    if (framerate.denom == 1)
        return fmt::format("{}f{}", frames, framerate.num);
    return fmt::format("{}f{}s{}", frames, framerate.num, framerate.denom);
}

// Reads from the left and may stop after the year, the month, the day or a part of the time;
// fields not reached keep their initial values. Without a zone the result is a local time.
XMPDateTime toDateTime(std::string_view input)
{
    std::string_view text = stripLeft(input);
    XMPCivilTime civil;
    // Shared by month to second; of the civil fields only the year, read separately, may be
    // negative.
    auto readPart = [&](unsigned& part) {
        const std::int64_t v = readInteger(text, INT32_MIN, INT32_MAX);
        if (v < 0)
            throw XMPDateTimeError(fmt::format("Invalid date or time: {}", input));
        part = static_cast<unsigned>(v);
    };
    civil.year = readInteger(text, INT32_MIN, INT32_MAX);
    if (text.empty())
        return XMPDateTime::local(civil);
    auto separator = [&](char a, char b) {
        if (text.empty() || (text.front() != a && text.front() != b))
            enforcementFailed();
        text.remove_prefix(1);
    };
    separator('-', ':');
    readPart(civil.month);
    if (text.empty())
        return XMPDateTime::local(civil);
    separator('-', ':');
    readPart(civil.day);
    if (text.empty())
        return XMPDateTime::local(civil);
    separator('T', ' ');
    readPart(civil.hour);
    if (startsWithChar(text, ':')) {
        text.remove_prefix(1);
        readPart(civil.minute);
        if (startsWithChar(text, ':')) {
            text.remove_prefix(1);
            readPart(civil.second);
            if (startsWithChar(text, '.')) {
                text.remove_prefix(1);
                const double fraction = readFraction(text);
                if (!(fraction >= 0.0 && fraction < 1.0))
                    throw XMPDateTimeError(fmt::format("Invalid date or time: {}", input));
                civil.ticks = static_cast<std::int64_t>(std::round(fraction * XMPDateTime::ticksPerSecond));
            }
        }
    }
    if (text.empty())
        return XMPDateTime::local(civil);
    if (text.front() == 'Z')
        return XMPDateTime::utc(civil);
    if (text.front() != '+' && text.front() != '-')
        enforcementFailed();
    // The sign is taken off first and applied to the whole sum: "-05:30" gives -(5 * 60 + 30) =
    // -330, and "-00:30" gives -30, where an hour of 0 would have lost the minus.
    const bool negative = text.front() == '-';
    text.remove_prefix(1);
    const std::int64_t hours = readInteger(text, -100000, 100000);
    if (!startsWithChar(text, ':'))
        enforcementFailed();
    text.remove_prefix(1);
    const std::int64_t minutes = readInteger(text, -100000, 100000);
    const std::int64_t offset = (hours * 60 + minutes) * (negative ? -1 : 1);
    if (offset <= -24 * 60 || offset >= 24 * 60)
        throw XMPDateTimeError(fmt::format("Invalid time zone offset in {}", input));
    return XMPDateTime::withOffset(civil, static_cast<std::int32_t>(offset));
}

} // namespace quillo
