#pragma once
// An instant with the UTC offset the local clock had at it: the time value
// of node fields. Both members count 100-nanosecond ticks; the instant since
// 00:00 UTC on 1 January of year 1, the offset positive east of UTC.
#include <cstdint>

#include <nlohmann/json_fwd.hpp>

#include "filesystem/metadata/MetadataTime.h"
#include "librarybase/node/DateTime.h"

namespace quillo {

struct LocalDateTime {
    static constexpr std::int64_t ticksPerSecond = 10'000'000;
    static constexpr std::int64_t ticksPerMinute = 60 * ticksPerSecond;
    static constexpr std::int64_t ticksPerDay = 86'400 * ticksPerSecond;
    // Offsets must be below this in magnitude to be converted.
    static constexpr std::int64_t offsetLimit = ticksPerDay;

    std::int64_t stdTime = 0;
    std::int64_t utcOffset = 0;

    constexpr LocalDateTime() = default;
    constexpr LocalDateTime(std::int64_t stdTime, std::int64_t utcOffset) : stdTime(stdTime), utcOffset(utcOffset) {}
    // The instant of the zoned time with that zone's offset at the instant.
    explicit LocalDateTime(const ZonedTime& time);

    // Now, with the offset of the process's local time zone.
    static LocalDateTime currTime();

    constexpr bool offsetInRange() const { return utcOffset > -offsetLimit && utcOffset < offsetLimit; }

    // The instant in a fixed-offset zone of utcOffset (whole minutes, the
    // rest dropped). Throws std::runtime_error for an offset of 24 hours or more.
    ZonedTime toZonedTime() const;
    // The wall-clock date and time at the offset, to the whole second (days
    // counted towards minus infinity). Throws std::runtime_error for an offset
    // of 24 hours or more.
    DateTime toDateTime() const;

    // {"stdTime": ticks, "utcOffset": ticks}
    nlohmann::json toJson() const;
    // Reads "stdTime" and then "utcOffset" (or the older "gmtOffset"). Throws
    // std::runtime_error for a missing or non-integer member and for an
    // offset of 24 hours or more; messages quote at most 80 bytes of the value.
    static LocalDateTime fromJson(const nlohmann::json& json);
    static LocalDateTime fromJson(const nlohmann::ordered_json& json);

    friend constexpr bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

} // namespace quillo
