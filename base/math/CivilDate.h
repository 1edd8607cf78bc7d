#pragma once
// Civil-date arithmetic of the proleptic Gregorian calendar (year 0 precedes
// year 1), counted in days from 1 January of year 1.
#include <cstdint>

namespace quillo {

struct CivilDate {
    std::int64_t year = 1;
    unsigned month = 1; // 1-12
    unsigned day = 1;   // 1-31

    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Days from 1 January of year 1 to the date (negative before it). Valid for
// any year an int64 day count can hold; the month and day must be valid.
constexpr std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day)
{
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yearOfEra = y - era * 400;                                        // [0, 399]
    const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1; // [0, 365]
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // Eras start on 1 March of year 0, 306 days before 1 January of year 1.
    return era * 146097 + dayOfEra - 306;
}

// The date that lies the given number of days after 1 January of year 1.
constexpr CivilDate civilFromDays(std::int64_t days)
{
    const std::int64_t z = days + 306;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t dayOfEra = z - era * 146097;                                                // [0, 146096]
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365; // [0, 399]
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);  // [0, 365]
    const std::int64_t mp = (5 * dayOfYear + 2) / 153;                                             // [0, 11]
    const auto day = static_cast<unsigned>(dayOfYear - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

constexpr bool isLeapYear(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

constexpr unsigned daysInMonth(std::int64_t year, unsigned month)
{
    constexpr unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : lengths[(month - 1) % 12];
}

} // namespace quillo
