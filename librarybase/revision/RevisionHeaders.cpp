/*
 * Turns instants into RFC 5322 date text and back, and appends the headers that carry such a date
 * along with host, instance and user. Formatting shifts the instant by its offset and splits it
 * into days and seconds of the day. Parsing walks one DateReader through the text from left to
 * right, stopping with no result at the first part that does not fit, then takes the zone's offset
 * away to get the UTC instant. Both directions share the English name tables, so the locale plays
 * no part.
 */
#include "librarybase/revision/RevisionHeaders.h"

#include <array>
#include <cctype>
#include <ctime>
#include <vector>

#include <fmt/format.h>

#include "base/math/CivilDate.h"
#include "core/host/HostInfo.h"
#include "core/text/AsciiCase.h"
#include "librarybase/revision/LibraryRevision.h"

namespace quillo {

namespace {

// Sunday must stay first: formatRfc5322Date indexes this table with a weekday number where 0 is
// Sunday.
constexpr std::array<std::string_view, 7> dayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> monthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days from 1 January 1970.
constexpr std::int64_t unixEpochDays = daysFromCivil(1970, 1, 1);

// Rounds down where plain division rounds toward zero, which matters before 1970. For -1 and
// 86'400 the quotient is 0 with remainder -1, so 1 is taken off: day -1, leaving second 86'399 of
// that day.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// A small reader of RFC 5322 text: folding white space and comments skip.
class DateReader {
public:
    explicit DateReader(std::string_view text) : m_text(text) {}

    // Comments nest, and a backslash hides the character after it: "(a (b) \) c)" is skipped as
    // one comment. The outer loop goes round again because more space or another comment may
    // follow.
    void skipSpace()
    {
        for (;;) {
            while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\r'
                                             || m_text[m_pos] == '\n'))
                ++m_pos;
            if (m_pos < m_text.size() && m_text[m_pos] == '(') {
                int depth = 0;
                while (m_pos < m_text.size()) {
                    const char c = m_text[m_pos++];
                    if (c == '\\' && m_pos < m_text.size())
                        ++m_pos;
                    else if (c == '(')
                        ++depth;
                    else if (c == ')' && --depth == 0)
                        break;
                }
                // The text ran out inside a comment. Reading goes on, and the caller learns of it
                // through failed().
                if (depth != 0)
                    m_failed = true;
                continue;
            }
            return;
        }
    }

    bool atEnd()
    {
        skipSpace();
        return m_pos >= m_text.size();
    }

    bool consume(char c)
    {
        skipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

    // Digits, returning their count (0 when none).
    std::size_t number(std::int64_t& value)
    {
        skipSpace();
        std::size_t count = 0;
        value = 0;
        while (m_pos < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_pos]))) {
            // Digits past the twelfth are counted but not added, so a long run cannot overflow the
            // value while its count still lets the caller reject it.
            if (count < 12)
                value = value * 10 + (m_text[m_pos] - '0');
            ++count;
            ++m_pos;
        }
        return count;
    }

    // Takes ASCII letters up to the first other character; empty when there are none. The result
    // is a view into the text given to the reader.
    std::string_view word()
    {
        skipSpace();
        const std::size_t start = m_pos;
        while (m_pos < m_text.size() && std::isalpha(static_cast<unsigned char>(m_text[m_pos])))
            ++m_pos;
        return m_text.substr(start, m_pos - start);
    }

    std::size_t position() const { return m_pos; }
    // Moves only the position; a failure already noted stays.
    void reset(std::size_t position) { m_pos = position; }
    bool failed() const { return m_failed; }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
    bool m_failed = false;
};

// Minutes east of UTC for a zone name in any letter case. An empty or unlisted longer name gives
// nothing, and so does the single letter J.
std::optional<int> namedZoneMinutes(std::string_view zone)
{
    struct Named {
        std::string_view name;
        int minutes;
    };
    static constexpr Named zones[] = {{"UT", 0},        {"GMT", 0},       {"EST", -5 * 60}, {"EDT", -4 * 60},
                                      {"CST", -6 * 60}, {"CDT", -5 * 60}, {"MST", -7 * 60}, {"MDT", -6 * 60},
                                      {"PST", -8 * 60}, {"PDT", -7 * 60}, {"Z", 0}};
    for (const Named& named : zones)
        if (equalsIgnoringCase(zone, named.name))
            return named.minutes;
    // Other military zones carry no reliable offset: "-0000".
    if (zone.size() == 1 && std::isalpha(static_cast<unsigned char>(zone[0])) && zone[0] != 'j' && zone[0] != 'J')
        return 0;
    return std::nullopt;
}

} // namespace

std::string formatRfc5322Date(std::int64_t unixSeconds, std::int32_t offsetSeconds)
{
    // Seconds beyond a whole minute are dropped before the shift, so the time shown and the zone
    // text agree: 3'630 becomes 60 minutes, "+0100".
    const std::int32_t offsetMinutes = offsetSeconds / 60;
    const std::int64_t local = unixSeconds + std::int64_t{offsetMinutes} * 60;
    const std::int64_t days = floorDiv(local, 86'400);
    const std::int64_t secondOfDay = local - days * 86'400;
    const CivilDate date = civilFromDays(days + unixEpochDays);
    // 1 January 1970 was a Thursday.
    const auto weekday = static_cast<std::size_t>(((days % 7) + 7 + 4) % 7);
    std::string zone;
    if (offsetMinutes == 0) {
        zone = "GMT";
    } else {
        // The sign is written apart because / and % of a negative number would both come out
        // negative. -210 minutes gives 210, then 3 and 30: "-0330".
        const int magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
        zone = fmt::format("{}{:02}{:02}", offsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    }
    return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} {}", dayNames[weekday], date.day, monthNames[date.month - 1],
                       date.year, secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60, zone);
}

std::string currentRfc5322Date()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Called only for tm_gmtoff, the offset in force at this very moment, daylight saving
    // included.
    localtime_r(&now, &local);
    return formatRfc5322Date(static_cast<std::int64_t>(now), static_cast<std::int32_t>(local.tm_gmtoff));
}

std::optional<LocalDateTime> parseRfc5322Date(std::string_view text)
{
    DateReader reader(text);
    // Optional day name and comma.
    const std::size_t start = reader.position();
    const std::string_view dayName = reader.word();
    if (!dayName.empty()) {
        bool known = false;
        for (std::string_view name : dayNames)
            known = known || equalsIgnoringCase(dayName, name);
        if (!known || !reader.consume(','))
            return std::nullopt;
    } else {
        // No letters came first, so the text should open with the day number.
        reader.reset(start);
    }
    std::int64_t day = 0;
    const std::size_t dayDigits = reader.number(day);
    if (dayDigits < 1 || dayDigits > 2)
        return std::nullopt;
    const std::string_view monthName = reader.word();
    unsigned month = 0;
    for (unsigned i = 0; i < monthNames.size(); ++i)
        if (equalsIgnoringCase(monthName, monthNames[i]))
            month = i + 1;
    if (month == 0)
        return std::nullopt;
    std::int64_t year = 0;
    const std::size_t yearDigits = reader.number(year);
    // Beyond this year the instant no longer fits a tick count.
    constexpr std::int64_t lastYear = 29'000;
    if (yearDigits < 2 || year > lastYear)
        return std::nullopt;
    // Short years are widened by digit count, not by value: "49" is 2049, "50" is 1950 and "126"
    // is 2026, while "0049" has four digits and is refused.
    if (yearDigits == 2)
        year += year < 50 ? 2000 : 1900;
    else if (yearDigits == 3)
        year += 1900;
    else if (year < 1900)
        return std::nullopt;
    std::int64_t hour = 0, minute = 0, second = 0;
    if (reader.number(hour) != 2 || !reader.consume(':') || reader.number(minute) != 2)
        return std::nullopt;
    // Seconds are optional: without a second colon they stay 0, but after one two digits must
    // follow.
    if (reader.consume(':') && reader.number(second) != 2)
        return std::nullopt;
    // The day is checked only here because its limit needs the month and the full year. Second 60
    // is let through for leap seconds and lands on the first second of the next minute.
    if (hour > 23 || minute > 59 || second > 60 || day < 1 || day > daysInMonth(year, month))
        return std::nullopt;
    // The zone.
    int offsetMinutes = 0;
    reader.skipSpace();
    if (reader.consume('+')) {
        std::int64_t zone = 0;
        if (reader.number(zone) != 4)
            return std::nullopt;
        // The four digits are hours and minutes, not one number: "+0130" reads as 130, giving 1 *
        // 60 + 30 = 90.
        offsetMinutes = static_cast<int>(zone / 100 * 60 + zone % 100);
    } else if (reader.consume('-')) {
        std::int64_t zone = 0;
        if (reader.number(zone) != 4)
            return std::nullopt;
        offsetMinutes = -static_cast<int>(zone / 100 * 60 + zone % 100);
    } else {
        const auto named = namedZoneMinutes(reader.word());
        if (!named)
            return std::nullopt;
        offsetMinutes = *named;
    }
    // The order matters: atEnd() skips trailing comments and may itself note an unclosed one,
    // which failed() then reports.
    if (!reader.atEnd() || reader.failed())
        return std::nullopt;
    // Counted from daysFromCivil's own day zero, without taking off unixEpochDays, so these
    // seconds are not the ones formatRfc5322Date takes.
    const std::int64_t days = daysFromCivil(year, month, static_cast<unsigned>(day));
    const std::int64_t localSeconds = days * 86'400 + hour * 3'600 + minute * 60 + second;
    const std::int64_t utcSeconds = localSeconds - std::int64_t{offsetMinutes} * 60;
    constexpr std::int64_t tick = LocalDateTime::ticksPerSecond;
    return LocalDateTime(utcSeconds * tick, std::int64_t{offsetMinutes} * 60 * tick);
}

// Works on a vector copy of the headers and then replaces the whole array. No name is looked up
// first, so a second call on the same info appends all four again.
void addStandardHeaders(RevisionInfo& info, const NodeID& instanceID)
{
    std::vector<RevisionHeader> headers = info.headers.toVector();
    headers.push_back({Text("Date"), Text(currentRfc5322Date())});
    headers.push_back({Text("Host"), Text(getHostName())});
    headers.push_back({Text("Library-Instance"), Text(instanceID.toString())});
    headers.push_back({Text("User"), Text(getUserFullName())});
    info.headers = SharedArray<RevisionHeader>(std::move(headers));
}

} // namespace quillo
