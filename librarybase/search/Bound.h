#pragma once
// Bound<T>: one end of a range, with whether the value itself belongs to
// it. Used over floats, 32-bit integers and times of day.
#include <cmath>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillo {

struct TimeOfDay {
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;

    // "HH:MM:SS".
    std::string toString() const;
    // Reads "HH:MM:SS" (two digits each, within a day). Throws
    // std::runtime_error otherwise.
    static TimeOfDay fromString(std::string_view text);

    friend constexpr bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
    friend constexpr std::strong_ordering operator<=>(const TimeOfDay&, const TimeOfDay&) = default;
};

// The text of a bound's value: floats as %g writes them (six significant
// digits: 3, 2.8, 0.333333, 1e+06), integers in decimal, times HH:MM:SS.
std::string boundValueText(float value);
std::string boundValueText(std::int32_t value);
std::string boundValueText(const TimeOfDay& value);

// JSON of a bound's value: a number (whole floats as integers, non-finite
// floats as the texts "inf", "-inf" and "nan"), a time as its text.
nlohmann::json boundValueJson(float value);
nlohmann::json boundValueJson(std::int32_t value);
nlohmann::json boundValueJson(const TimeOfDay& value);

// Equality of bound values; every NaN equals every other NaN.
inline bool sameBoundValue(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }
template <class T>
bool sameBoundValue(const T& a, const T& b)
{
    return a == b;
}

template <class T>
struct Bound {
    T value{};
    bool inclusive = false;

    // Float comparisons are ordered: NaN matches neither end.
    bool matchesMin(const T& v) const { return inclusive ? v >= value : v > value; }
    bool matchesMax(const T& v) const { return inclusive ? v <= value : v < value; }
    // "[value" or "(value".
    std::string minString() const { return std::string(inclusive ? "[" : "(").append(boundValueText(value)); }
    // "value]" or "value)".
    std::string maxString() const { return boundValueText(value) + (inclusive ? "]" : ")"); }

    // {"value": v, "inclusive": b}
    nlohmann::json toJson() const { return {{"value", boundValueJson(value)}, {"inclusive", inclusive}}; }

    // Equal texts give equal bounds: NaN equals NaN.
    friend bool operator==(const Bound& a, const Bound& b)
    {
        return sameBoundValue(a.value, b.value) && a.inclusive == b.inclusive;
    }
};

} // namespace quillo
