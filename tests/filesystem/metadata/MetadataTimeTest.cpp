/*
 * Checks how ZonedTime turns into ISO text and back, which texts it refuses and how it compares. A
 * time is an instant in ticks plus a zone that affects only how it is shown, so tests compare
 * stdTime() with UTC tick counts and look at zone and offset separately. The local time test sets
 * its own time zone and so does not depend on the machine.
 */
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "filesystem/metadata/MetadataTime.h"
#include "support/ScopedTimeZone.h"

namespace quillo::metadata_time_test {
namespace {

using test::ScopedTimeZone;

// Tick 0 is the start of year 1 and a tick lasts 100 ns, so Unix seconds are scaled by 10'000'000
// and shifted by the ticks up to 1970.
constexpr std::int64_t ticksOfUnixSeconds(std::int64_t seconds) { return 621'355'968'000'000'000 + seconds * 10'000'000; }
constexpr std::int64_t june1st2021Noon = ticksOfUnixSeconds(1'622'548'800); // 2021-06-01T12:00:00Z


TEST(ZonedTimeTest, ISOTextRoundTrips)
{
    struct Case {
        ZonedTime time;
        const char* text;
    };
    // Fractions lose their trailing zeros but keep leading ones, so 5'000'000 ticks print as .5
    // and 1234 ticks as .0001234. An offset can move the date: noon UTC at -780 minutes is 23:00
    // on the day before. Years beyond 9999 get a plus sign.
    const Case cases[] = {
        {ZonedTime::utc(0), "0001-01-01T00:00:00Z"},
        {ZonedTime::utc(june1st2021Noon), "2021-06-01T12:00:00Z"},
        {ZonedTime::utc(june1st2021Noon + 5'000'000), "2021-06-01T12:00:00.5Z"},
        {ZonedTime::utc(june1st2021Noon + 1234), "2021-06-01T12:00:00.0001234Z"},
        {ZonedTime::utc(june1st2021Noon + 9'999'999), "2021-06-01T12:00:00.9999999Z"},
        {ZonedTime::withOffset(june1st2021Noon, 120), "2021-06-01T14:00:00+02:00"},
        {ZonedTime::withOffset(june1st2021Noon, -330), "2021-06-01T06:30:00-05:30"},
        {ZonedTime::withOffset(june1st2021Noon, -780), "2021-05-31T23:00:00-13:00"},
        {ZonedTime::utc(ticksOfUnixSeconds(951'782'400)), "2000-02-29T00:00:00Z"},
        {ZonedTime::utc(ticksOfUnixSeconds(0) - 1), "1969-12-31T23:59:59.9999999Z"},
        {ZonedTime::utc(ticksOfUnixSeconds(253'402'300'800)), "+10000-01-01T00:00:00Z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.time.toISOExtString(), c.text);
        const ZonedTime read = ZonedTime::fromISOExtString(c.text);
        // Comparing the two times directly would miss a wrong zone or offset.
        EXPECT_EQ(read.stdTime(), c.time.stdTime()) << c.text;
        EXPECT_EQ(read.zone(), c.time.zone()) << c.text;
        EXPECT_EQ(read.offsetMinutes(), c.time.offsetMinutes()) << c.text;
    }
}

TEST(ZonedTimeTest, ReadsOtherOffsetFormsAndLongFractions)
{
    EXPECT_EQ(ZonedTime::fromISOExtString("2021-06-01T14:00:00+0200").stdTime(), june1st2021Noon);
    EXPECT_EQ(ZonedTime::fromISOExtString("2021-06-01T14:00:00+02").stdTime(), june1st2021Noon);
    // Digits after the seventh are cut off; rounding would give 1'234'568.
    EXPECT_EQ(ZonedTime::fromISOExtString("2021-06-01T12:00:00.123456789Z").stdTime(), june1st2021Noon + 1'234'567);
}

TEST(ZonedTimeTest, RejectsMalformedText)
{
    // Fields must have their full width and stay in range, which rules out second 60, hour 24 and
    // February 29 in 2021. Nothing may follow the zone, not even a space.
    for (const char* text : {"", "2021-06-01", "2021-06-01 12:00:00Z", "2021-13-01T12:00:00Z", "2021-02-29T12:00:00Z",
                             "2021-06-01T24:00:00Z", "2021-06-01T12:60:00Z", "2021-06-01T12:00:60Z",
                             "2021-06-01T12:00:00.Z", "2021-06-01T12:00:00ZZ", "2021-06-01T12:00:00+24:00",
                             "2021-06-01T12:00:00+02:60", "2021-06-01T12:00:00+2", "21-06-01T12:00:00Z",
                             "999999999-06-01T12:00:00Z", "2021-6-01T12:00:00Z", "2021-06-01T12:00:00 "}) {
        EXPECT_THROW(ZonedTime::fromISOExtString(text), std::runtime_error) << text;
    }
}

TEST(ZonedTimeTest, LocalTimeHasNoZoneSuffix)
{
    // POSIX zone strings count westward, so -03 lies east of UTC and utcOffsetSeconds() is
    // positive. The zone must be set before the text is read, as 15:00 becomes noon UTC only
    // through it.
    const ScopedTimeZone zone("XYZ-03"); // three hours east of UTC
    const ZonedTime read = ZonedTime::fromISOExtString("2021-06-01T15:00:00.25");
    EXPECT_EQ(read.zone(), ZonedTime::Zone::local);
    EXPECT_EQ(read.stdTime(), june1st2021Noon + 2'500'000);
    EXPECT_EQ(read.toISOExtString(), "2021-06-01T15:00:00.25");
    EXPECT_EQ(ZonedTime::local(june1st2021Noon).utcOffsetSeconds(), 3 * 3600);
}

TEST(ZonedTimeTest, EqualityLooksAtTheInstantOnly)
{
    EXPECT_EQ(ZonedTime::utc(june1st2021Noon), ZonedTime::withOffset(june1st2021Noon, 60));
    EXPECT_EQ(std::hash<ZonedTime>{}(ZonedTime::utc(june1st2021Noon)),
              std::hash<ZonedTime>{}(ZonedTime::withOffset(june1st2021Noon, 60)));
    EXPECT_NE(ZonedTime::utc(june1st2021Noon), ZonedTime::utc(june1st2021Noon + 1));
    EXPECT_EQ(ZonedTime::withOffset(june1st2021Noon, 60).toUTC().zone(), ZonedTime::Zone::utc);
}

} // namespace
} // namespace quillo::metadata_time_test
