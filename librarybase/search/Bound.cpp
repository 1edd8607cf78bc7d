/*
 * Converts the values of range bounds to text and to JSON, for floats, 32-bit integers and times
 * of day, and reads a time of day back from its text. The overloads let Bound<T> call one name
 * whatever its value type is. A time has the same HH:MM:SS form in both outputs, while a finite
 * float is cut to six significant digits as text but keeps enough digits in JSON to read back
 * equal.
 */
#include "librarybase/search/Bound.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

namespace quillo {

std::string TimeOfDay::toString() const { return fmt::format("{:02}:{:02}:{:02}", hour, minute, second); }

TimeOfDay TimeOfDay::fromString(std::string_view text)
{
    // Gives the limit itself for anything but two digits, so the range check below also rejects
    // bad characters: "1a" as an hour gives 24, and 24 < 24 fails.
    const auto twoDigits = [&](std::size_t at, unsigned limit) {
        const char high = text[at];
        const char low = text[at + 1];
        if (high < '0' || high > '9' || low < '0' || low > '9')
            return limit;
        return static_cast<unsigned>((high - '0') * 10 + (low - '0'));
    };
    // The size must be tested before any indexing, since neither text[2] nor twoDigits checks its
    // position.
    if (text.size() == 8 && text[2] == ':' && text[5] == ':') {
        const unsigned hour = twoDigits(0, 24);
        const unsigned minute = twoDigits(3, 60);
        const unsigned second = twoDigits(6, 60);
        if (hour < 24 && minute < 60 && second < 60)
            return {static_cast<std::uint8_t>(hour), static_cast<std::uint8_t>(minute),
                    static_cast<std::uint8_t>(second)};
    }
    throw std::runtime_error(fmt::format("Invalid time of day \"{}\", expected HH:MM:SS.", text));
}

std::string boundValueText(float value) { return fmt::format("{:g}", value); }
std::string boundValueText(std::int32_t value) { return fmt::format("{}", value); }
std::string boundValueText(const TimeOfDay& value) { return value.toString(); }

nlohmann::json boundValueJson(float value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    // Whole values as integers (3, not 3.0), others as the shortest decimal
    // that reads back as the same float (2.8, not 2.799999952316284).
    if (std::trunc(value) == value && std::fabs(value) < 9.0e15f)
        return static_cast<std::int64_t>(value);
    // Whole values of magnitude 9.0e15 and above also come this way, as the integer branch stops
    // there.
    const std::string text = fmt::format("{}", value);
    double shortest = value;
    std::from_chars(text.data(), text.data() + text.size(), shortest);
    return shortest;
}

nlohmann::json boundValueJson(std::int32_t value) { return value; }
nlohmann::json boundValueJson(const TimeOfDay& value) { return value.toString(); }

} // namespace quillo
