/*
 * Converts civil times in a zone to ticks counted from 0001-01-01 UTC and back, and writes them as
 * text. The factories validate first, then subtract the zone's offset; civil() adds it again and
 * splits the sum into date and time. A local value does not store its offset but asks the system
 * each time, so its civil form depends on the machine's current zone setting.
 */
#include "base/metadata/XMPDateTime.h"

#include <ctime>

#include <fmt/format.h>

#include "base/math/CivilDate.h"
#include "base/metadata/XMPErrors.h"

namespace quillo {
namespace {

constexpr std::int64_t secondsPerDay = 86400;
constexpr std::int64_t unixEpochDays = daysFromCivil(1970, 1, 1);

void validate(const XMPCivilTime& c)
{
    // The month is tested before daysInMonth is called with it. A leap second of 60 is refused.
    // The year limits keep tick counts near 3.2e18 at most, within the 9.2e18 of a signed 64-bit
    // integer.
    if (c.year < -9999 || c.year > 9999 || c.month < 1 || c.month > 12 || c.day < 1
        || c.day > daysInMonth(c.year, c.month) || c.hour > 23 || c.minute > 59 || c.second > 59 || c.ticks < 0
        || c.ticks >= XMPDateTime::ticksPerSecond)
        throw XMPDateTimeError(fmt::format("Invalid date or time: {}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month,
                                           c.day, c.hour, c.minute, c.second));
}

// Seconds since 0001-01-01 of a civil time read as UTC.
std::int64_t civilSeconds(const XMPCivilTime& c)
{
    return daysFromCivil(c.year, c.month, c.day) * secondsPerDay + c.hour * 3600 + c.minute * 60 + c.second;
}

// The local zone's offset from UTC at an instant given in seconds since 0001-01-01.
std::int32_t localOffsetAt(std::int64_t seconds)
{
    // Moves the origin from year 1 to 1970, where time_t starts on this platform.
    const auto unix = static_cast<std::time_t>(seconds - unixEpochDays * secondsPerDay);
    std::tm tm{};
    // If the system cannot convert the instant, the offset counts as zero.
    if (!localtime_r(&unix, &tm))
        return 0;
    return static_cast<std::int32_t>(tm.tm_gmtoff);
}

} // namespace

XMPDateTime XMPDateTime::utc(const XMPCivilTime& civil)
{
    validate(civil);
    return {civilSeconds(civil) * ticksPerSecond + civil.ticks, Zone::utc, 0};
}

XMPDateTime XMPDateTime::withOffset(const XMPCivilTime& civil, std::int32_t offsetMinutes)
{
    validate(civil);
    if (offsetMinutes <= -24 * 60 || offsetMinutes >= 24 * 60)
        throw XMPDateTimeError(fmt::format("Invalid time zone offset: {} minutes", offsetMinutes));
    // The offset is positive east of UTC, hence the minus: 10:30 at +120 minutes is 08:30 UTC.
    const std::int64_t seconds = civilSeconds(civil) - std::int64_t{offsetMinutes} * 60;
    return {seconds * ticksPerSecond + civil.ticks, Zone::fixed, offsetMinutes * 60};
}

XMPDateTime XMPDateTime::local(const XMPCivilTime& civil)
{
    validate(civil);
    const std::int64_t asUTC = civilSeconds(civil);
    // The offset at the instant itself; a second look settles times near a
    // change of the offset.
    std::int32_t offset = localOffsetAt(asUTC);
    // Say the offset goes from +1 to +2 hours at 01:00 UTC. Civil 01:30 first finds +2, looks
    // again at 23:30 the day before, finds +1 and correctly ends at 00:30 UTC.
    offset = localOffsetAt(asUTC - offset);
    return {(asUTC - offset) * ticksPerSecond + civil.ticks, Zone::local, 0};
}

std::int32_t XMPDateTime::offsetSeconds() const
{
    switch (m_zone) {
    case Zone::utc: return 0;
    case Zone::fixed: return m_offsetSeconds;
    case Zone::local: break;
    }
    // Rounds down for negative ticks too: -1 belongs to second -1, while plain division would give
    // 0.
    const std::int64_t seconds = m_ticks >= 0 ? m_ticks / ticksPerSecond : -((-m_ticks + ticksPerSecond - 1) / ticksPerSecond);
    return localOffsetAt(seconds);
}

XMPCivilTime XMPDateTime::civil() const
{
    const std::int64_t local = m_ticks + std::int64_t{offsetSeconds()} * ticksPerSecond;
    std::int64_t seconds = local / ticksPerSecond;
    std::int64_t fraction = local % ticksPerSecond;
    // Division truncates towards zero, so before year 1 the remainders are negative and need a
    // borrow. Tick -1 in UTC becomes second -1 with fraction 9999999.
    if (fraction < 0) {
        fraction += ticksPerSecond;
        --seconds;
    }
    std::int64_t days = seconds / secondsPerDay;
    std::int64_t secondOfDay = seconds % secondsPerDay;
    // The same borrow for days: second -1 becomes 86399 of the previous day, 23:59:59.
    if (secondOfDay < 0) {
        secondOfDay += secondsPerDay;
        --days;
    }
    const CivilDate date = civilFromDays(days);
    return {date.year,
            date.month,
            date.day,
            static_cast<unsigned>(secondOfDay / 3600),
            static_cast<unsigned>(secondOfDay / 60 % 60),
            static_cast<unsigned>(secondOfDay % 60),
            fraction};
}

std::string toDateTimeString(const XMPDateTime& time)
{
    const XMPCivilTime c = time.civil();
    std::string out = fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
    // Seven digits, as one tick is 1e-7 of a second; 5000000 prints as ".5000000".
    if (c.ticks != 0)
        out += fmt::format(".{:07}", c.ticks);
    if (time.zone() == XMPDateTime::Zone::utc) {
        out += 'Z';
    } else {
        const std::int32_t offset = time.offsetSeconds();
        // The sign is printed separately, since an offset of -1800 has zero whole hours and would
        // lose it. -5400 prints as "-01:30".
        const std::int32_t magnitude = offset < 0 ? -offset : offset;
        out += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60);
    }
    return out;
}

} // namespace quillo
