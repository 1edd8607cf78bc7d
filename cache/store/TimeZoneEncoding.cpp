/*
 * Converts UTC offsets between seconds, the stored number and a zoned time.
 */
#include "cache/store/TimeZoneEncoding.h"

#include <algorithm>

namespace quillo {

std::int32_t tzOffsetToInt(std::int64_t offsetSeconds)
{
    constexpr std::int64_t day = 24 * 3600;
    offsetSeconds = std::clamp(offsetSeconds, -day, day);
    // Apart from 0, results must stay outside -14..14, which intToTZOffset reads as hours: 840
    // seconds would become 14 and return as 14 hours. 900 becomes 15 and returns as 900.
    if (offsetSeconds > -15 * 60 && offsetSeconds < 15 * 60)
        return 0;
    return static_cast<std::int32_t>(offsetSeconds / 60);
}

std::int64_t intToTZOffset(std::int32_t value)
{
    if (value >= -14 && value <= 14)
        return std::int64_t{value} * 3600;
    return std::int64_t{value} * 60;
}

ZonedTime createTimeZone(std::int64_t stdTime, std::int64_t offsetSeconds)
{
    std::int64_t minutes = offsetSeconds / 60;
    if (minutes == 0 || minutes <= -24 * 60 || minutes >= 24 * 60)
        return ZonedTime::utc(stdTime);
    return ZonedTime::withOffset(stdTime, static_cast<std::int32_t>(minutes));
}

} // namespace quillo
