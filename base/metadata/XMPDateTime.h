#pragma once
// An instant of XMP in ticks of 100 ns together with the zone it was given
// in: the machine's local zone, UTC, or a fixed offset. Values compare by
// instant only.
#include <cstdint>
#include <string>
#include <string_view>

namespace quillo {

struct XMPCivilTime {
    std::int64_t year = 1;
    unsigned month = 1;
    unsigned day = 1;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    std::int64_t ticks = 0; // fraction of the second in 100 ns units

    friend bool operator==(const XMPCivilTime&, const XMPCivilTime&) = default;
};

class XMPDateTime {
public:
    enum class Zone : std::uint8_t { local, utc, fixed };

    static constexpr std::int64_t ticksPerSecond = 10'000'000;

    // 0001-01-01 00:00:00 UTC.
    XMPDateTime() = default;

    // Civil time read in a zone. Throw XMPDateTimeError for an impossible
    // date, time of day, fraction, or an offset of a day or more; years
    // run from -9999 to 9999.
    static XMPDateTime utc(const XMPCivilTime& civil);
    static XMPDateTime local(const XMPCivilTime& civil);
    static XMPDateTime withOffset(const XMPCivilTime& civil, std::int32_t offsetMinutes);

    // Ticks since 0001-01-01 00:00:00 UTC.
    std::int64_t instant() const { return m_ticks; }
    Zone zone() const { return m_zone; }
    // The offset from UTC at this instant in the value's own zone, in seconds.
    std::int32_t offsetSeconds() const;
    // Calendar date and time of day as seen in the value's own zone.
    XMPCivilTime civil() const;

    friend bool operator==(const XMPDateTime& a, const XMPDateTime& b) { return a.m_ticks == b.m_ticks; }

private:
    XMPDateTime(std::int64_t ticks, Zone zone, std::int32_t offset) : m_ticks(ticks), m_offsetSeconds(offset), m_zone(zone) {}

    std::int64_t m_ticks = 0;
    std::int32_t m_offsetSeconds = 0; // for Zone::fixed
    Zone m_zone = Zone::utc;
};

// Reads XMP and EXIF date-time texts: "2024", "2024-05", "2024:05:17",
// "2024-05-17T10:30:15.5+02:00", "2024:05:17 10:30:15Z". Without a zone the
// time is local. Throws std::runtime_error ("Enforcement failed") for a
// wrong separator, XMPNumberError for missing digits and XMPDateTimeError
// for impossible values.
XMPDateTime toDateTime(std::string_view text);
inline XMPDateTime parseXMPDateTime(std::string_view text) { return toDateTime(text); }

// "2024-05-17T10:30:15.5000000+02:00"; "Z" for UTC; the fraction only when
// not zero.
std::string toDateTimeString(const XMPDateTime& time);

} // namespace quillo
