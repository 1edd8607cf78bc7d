#pragma once
// A calendar date and time of day without zone or fraction of a second, in
// the proleptic Gregorian calendar, years -32768 to 32767.
#include <compare>
#include <cstdint>
#include <string>

#include "base/math/CivilDate.h"

namespace quillo {

struct DateTime {
    std::int16_t year = 1;
    std::uint8_t month = 1;
    std::uint8_t day = 1;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;

    static constexpr DateTime smallest() { return {-32768, 1, 1, 0, 0, 0}; }
    static constexpr DateTime largest() { return {32767, 12, 31, 23, 59, 59}; }

    // A real calendar date and a time of day below 24:00:00.
    constexpr bool valid() const
    {
        return month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month) && hour < 24 && minute < 60
            && second < 60;
    }

    // "2020-01-02T00:30:00"; years below 0 or above 9999 keep their sign and digits.
    std::string toString() const;

    friend constexpr bool operator==(const DateTime&, const DateTime&) = default;
    friend constexpr std::strong_ordering operator<=>(const DateTime&, const DateTime&) = default;
};

} // namespace quillo
