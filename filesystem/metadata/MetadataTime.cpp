/*
 * Converts between ISO 8601 style text and instants counted in 100-nanosecond ticks from the start
 * of year 1 in UTC. Writing adds the zone's offset to the instant and splits the resulting wall
 * time into date, time and fraction; reading builds the wall time and subtracts the offset. Both
 * go through Unix seconds, since that is what the C library needs to find the local offset.
 * Results for local times therefore depend on the zone settings of the machine that runs the code.
 */
#include "filesystem/metadata/MetadataTime.h"

#include <charconv>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include <fmt/format.h>

#include "base/math/CivilDate.h"
#include "core/Assert.h"

namespace quillo {

namespace {

constexpr std::int64_t ticksPerSecond = 10'000'000;
constexpr std::int64_t secondsPerDay = 86'400;
// Seconds from 0001-01-01 to 1970-01-01.
constexpr std::int64_t unixBaseSeconds = 62'135'596'800;
constexpr std::int64_t maxYear = 29'000;

// Built-in division rounds toward zero, which would put times before an epoch in the wrong second
// or day. These round down: for -1 and 86400, floorDiv gives -1 and floorMod 86399, the last
// second of the previous day.
constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
constexpr std::int64_t floorMod(std::int64_t a, std::int64_t b) { return a - floorDiv(a, b) * b; }

// Days from 0001-01-01 to 1970-01-01.
constexpr std::int64_t unixBaseDays = unixBaseSeconds / secondsPerDay;

// The machine's UTC offset in seconds at a Unix time.
std::int64_t localOffsetAt(std::int64_t unixSeconds)
{
    const auto t = static_cast<std::time_t>(unixSeconds);
    std::tm parts{};
    // localtime_r returns null for a time it can't represent; local time is then treated as UTC.
    if (localtime_r(&t, &parts) == nullptr)
        return 0;
    return parts.tm_gmtoff;
}

[[noreturn]] void throwMalformed(std::string_view text)
{
    throw std::runtime_error(fmt::format("Invalid date and time text: \"{}\".", text));
}

// A cursor over the text that only moves forward. It holds a view, so the text must outlive it,
// and errors quote the whole text, not just the rest.
class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    bool atEnd() const { return m_pos == m_text.size(); }
    // The NUL given at the end matches no digit or punctuation, so callers need no bounds check of
    // their own. For the same reason accept must not be asked for a NUL, which would match there
    // and move past the end.
    char peek() const { return atEnd() ? '\0' : m_text[m_pos]; }
    bool accept(char c)
    {
        if (peek() != c)
            return false;
        ++m_pos;
        return true;
    }
    void expect(char c)
    {
        if (!accept(c))
            throwMalformed(m_text);
    }
    // Exactly count digits.
    std::int64_t digits(std::size_t count)
    {
        std::int64_t value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = peek();
            if (c < '0' || c > '9')
                throwMalformed(m_text);
            value = value * 10 + (c - '0');
            ++m_pos;
        }
        return value;
    }
    // At least minCount digits, at most maxCount.
    std::int64_t digitRun(std::size_t minCount, std::size_t maxCount)
    {
        std::size_t count = 0;
        // The whole run is measured before any of it is consumed, so six digits where five are
        // allowed are an error instead of leaving one for the next step.
        while (m_pos + count < m_text.size() && m_text[m_pos + count] >= '0' && m_text[m_pos + count] <= '9')
            ++count;
        if (count < minCount || count > maxCount)
            throwMalformed(m_text);
        return digits(count);
    }
    // A fraction of a second in ticks; digits beyond the seventh are dropped.
    std::int64_t fractionTicks()
    {
        std::int64_t ticks = 0;
        std::size_t count = 0;
        while (peek() >= '0' && peek() <= '9') {
            if (count < 7)
                ticks = ticks * 10 + (peek() - '0');
            ++count;
            ++m_pos;
        }
        if (count == 0)
            throwMalformed(m_text);
        // Pads to seven places: "5" becomes 5000000 ticks, half a second. With seven or more
        // digits the loop does nothing, so "123456789" gives 1234567.
        for (; count < 7; ++count)
            ticks *= 10;
        return ticks;
    }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

} // namespace

ZonedTime ZonedTime::withOffset(std::int64_t stdTime, std::int32_t offsetMinutes)
{
    // Both bounds are exclusive, so the largest offset is 1439 minutes, the same 23:59 that
    // fromISOExtString accepts.
    QUILLO_ASSERT(offsetMinutes > -24 * 60 && offsetMinutes < 24 * 60, "ZonedTime: UTC offset out of range");
    return {stdTime, Zone::fixedOffset, offsetMinutes};
}

std::int64_t ZonedTime::utcOffsetSeconds() const
{
    switch (m_zone) {
    case Zone::utc:
        return 0;
    case Zone::fixedOffset:
        return std::int64_t{m_offsetMinutes} * 60;
    case Zone::local:
        return localOffsetAt(floorDiv(m_stdTime, ticksPerSecond) - unixBaseSeconds);
    }
    return 0;
}

std::string ZonedTime::toISOExtString() const
{
    // 128 bits: an instant near the ends of the tick range plus an offset.
    const __int128 wallTicks = __int128{m_stdTime} + __int128{utcOffsetSeconds()} * ticksPerSecond;
    __int128 wallSeconds128 = wallTicks / ticksPerSecond;
    // Division rounded toward zero, so a negative remainder means one second too many. Wall tick
    // -1 becomes second -1 with fraction 9999999, which keeps the fraction from ever being
    // negative.
    if (wallTicks % ticksPerSecond < 0)
        --wallSeconds128;
    const auto wallSeconds = static_cast<std::int64_t>(wallSeconds128);
    const auto fraction = static_cast<std::int64_t>(wallTicks - wallSeconds128 * ticksPerSecond);
    const std::int64_t unixSeconds = wallSeconds - unixBaseSeconds;
    const CivilDate date = civilFromDays(floorDiv(unixSeconds, secondsPerDay) + unixBaseDays);
    const std::int64_t secondOfDay = floorMod(unixSeconds, secondsPerDay);

    std::string text;
    if (date.year > 9999)
        text = fmt::format("+{}", date.year);
    else if (date.year < 0)
        text = fmt::format("-{:04}", -date.year);
    else
        text = fmt::format("{:04}", date.year);
    text += fmt::format("-{:02}-{:02}T{:02}:{:02}:{:02}", date.month, date.day, secondOfDay / 3600,
                        secondOfDay / 60 % 60, secondOfDay % 60);
    if (fraction != 0) {
        std::string digits = fmt::format("{:07}", fraction);
        // 5000000 is written as "5" and 500 as "00005". The fraction is not zero here, so a digit
        // to keep is always found.
        digits.erase(digits.find_last_not_of('0') + 1);
        text += '.';
        text += digits;
    }
    switch (m_zone) {
    case Zone::utc:
        text += 'Z';
        break;
    case Zone::fixedOffset: {
        const std::int32_t magnitude = std::abs(m_offsetMinutes);
        text += fmt::format("{}{:02}:{:02}", m_offsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
        break;
    }
    // Without a suffix the text reads back as local time, so on a machine in another zone it can
    // name a different instant.
    case Zone::local:
        break;
    }
    return text;
}

ZonedTime ZonedTime::fromISOExtString(std::string_view text)
{
    Reader in(text);
    bool negativeYear = false;
    if (!in.accept('+'))
        negativeYear = in.accept('-');
    std::int64_t year = in.digitRun(4, 5);
    if (negativeYear)
        year = -year;
    in.expect('-');
    const auto month = static_cast<unsigned>(in.digits(2));
    in.expect('-');
    const auto day = static_cast<unsigned>(in.digits(2));
    in.expect('T');
    const std::int64_t hour = in.digits(2);
    in.expect(':');
    const std::int64_t minute = in.digits(2);
    in.expect(':');
    const std::int64_t second = in.digits(2);
    // Years beyond ±29000 leave the signed 64-bit tick range.
    if (year > maxYear || year < -maxYear || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59
        || second > 59)
        throwMalformed(text);
    const std::int64_t fraction = in.accept('.') ? in.fractionTicks() : 0;

    // Unix seconds of the wall time as if it were UTC; the branches below subtract the offset
    // where there is one.
    const std::int64_t wallSeconds =
        (daysFromCivil(year, month, day) - unixBaseDays) * secondsPerDay + hour * 3600 + minute * 60 + second;
    const auto ticksOf = [&](std::int64_t unixSeconds) {
        return (unixSeconds + unixBaseSeconds) * ticksPerSecond + fraction;
    };

    if (in.atEnd()) {
        // Local time: the offset at the instant, found from a first guess.
        const std::int64_t guess = wallSeconds - localOffsetAt(wallSeconds);
        // The second lookup corrects the guess near a clock change. Say the offset goes from +1 to
        // +2 hours at 01:00 UTC: for wall time 01:30 the first lookup finds +2 and guesses 23:30
        // UTC, where the offset is +1, giving the right 00:30 UTC.
        return local(ticksOf(wallSeconds - localOffsetAt(guess)));
    }
    if (in.accept('Z')) {
        if (!in.atEnd())
            throwMalformed(text);
        return utc(ticksOf(wallSeconds));
    }
    const char sign = in.peek();
    if (sign != '+' && sign != '-')
        throwMalformed(text);
    in.accept(sign);
    const std::int64_t offsetHours = in.digits(2);
    std::int64_t offsetMinutes = 0;
    // Minutes and the colon are optional: "+02", "+0200" and "+02:00" mean the same.
    if (!in.atEnd()) {
        in.accept(':');
        offsetMinutes = in.digits(2);
    }
    if (!in.atEnd() || offsetHours > 23 || offsetMinutes > 59)
        throwMalformed(text);
    auto offset = static_cast<std::int32_t>(offsetHours * 60 + offsetMinutes);
    // The sign applies to hours and minutes together, so "-05:30" is -330 minutes.
    if (sign == '-')
        offset = -offset;
    return withOffset(ticksOf(wallSeconds - std::int64_t{offset} * 60), offset);
}

} // namespace quillo
