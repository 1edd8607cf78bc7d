#pragma once
// A point in time with the time zone it is expressed in: UTC, a fixed UTC
// offset, or the machine's local zone. Equality looks at the instant only.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/storage/FileInfo.h"
#include "filesystem/ULID.h"

namespace quillo {

// A file time in 100-nanosecond ticks since 0001-01-01T00:00:00Z.
constexpr std::int64_t stdTimeOf(FileTime time) { return time.time_since_epoch().count() + ULID::unix_base; }
// Ticks since 0001-01-01T00:00:00Z in nanoseconds since 1970.
constexpr std::int64_t unixNanosecondsOf(std::int64_t stdTime) { return (stdTime - ULID::unix_base) * 100; }

class ZonedTime {
public:
    enum class Zone : std::uint8_t { utc, fixedOffset, local };

    // stdTime: 100-nanosecond ticks since 0001-01-01T00:00:00Z.
    static constexpr ZonedTime utc(std::int64_t stdTime) { return {stdTime, Zone::utc, 0}; }
    // offsetMinutes: east of UTC, within ±23:59.
    static ZonedTime withOffset(std::int64_t stdTime, std::int32_t offsetMinutes);
    static constexpr ZonedTime local(std::int64_t stdTime) { return {stdTime, Zone::local, 0}; }

    constexpr ZonedTime() = default;

    constexpr std::int64_t stdTime() const { return m_stdTime; }
    constexpr Zone zone() const { return m_zone; }
    constexpr std::int32_t offsetMinutes() const { return m_offsetMinutes; }
    // The same instant in UTC.
    constexpr ZonedTime toUTC() const { return utc(m_stdTime); }
    // Offset from UTC in seconds at this instant (the machine's for local).
    std::int64_t utcOffsetSeconds() const;

    // "2021-06-01T12:00:00.5Z": the date and time in the zone, a fraction of
    // 1 to 7 digits only when not zero, then "Z", "+hh:mm"/"-hh:mm" or,
    // for local time, nothing.
    std::string toISOExtString() const;
    // Reads the form above; a text without zone is local time. Throws
    // std::runtime_error for malformed text.
    static ZonedTime fromISOExtString(std::string_view text);

    friend constexpr bool operator==(const ZonedTime& a, const ZonedTime& b) { return a.m_stdTime == b.m_stdTime; }

private:
    constexpr ZonedTime(std::int64_t stdTime, Zone zone, std::int32_t offsetMinutes)
        : m_stdTime(stdTime), m_zone(zone), m_offsetMinutes(offsetMinutes)
    {
    }

    std::int64_t m_stdTime = 0;
    Zone m_zone = Zone::utc;
    std::int32_t m_offsetMinutes = 0;
};

} // namespace quillo

template <>
struct std::hash<quillo::ZonedTime> {
    std::size_t operator()(const quillo::ZonedTime& t) const noexcept { return std::hash<std::int64_t>{}(t.stdTime()); }
};
