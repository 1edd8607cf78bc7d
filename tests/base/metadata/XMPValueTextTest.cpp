/*
 * Checks the text forms of XMP rationals, GPS coordinates, durations and date-times, then how
 * values compare. Most tests run a table of texts through a parser inside outcome(), which turns
 * an exception into a string, so that good and bad input can be checked the same way. Durations
 * and date-times are also written back to text and parsed again. The date-time tests set a time
 * zone first, because local times depend on it.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "base/metadata/XMPDateTime.h"
#include "base/metadata/XMPErrors.h"
#include "base/metadata/XMPRecords.h"
#include "base/metadata/XMPValue.h"
#include "support/ScopedTimeZone.h"

namespace quillo::xmp_value_text_test {
namespace {

using test::ScopedTimeZone;

// "ok", the message of a plain error, or the kind of a typed one.
template <class F>
std::string outcome(F&& f)
{
    // Handlers are tried in order, so the typed errors must stay ahead of the general one to be
    // reported by kind.
    try {
        f();
    } catch (const XMPNumberError&) {
        return "number error";
    } catch (const XMPDateTimeError&) {
        return "date-time error";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "ok";
}

TEST(XMPValueTextTest, Rationals)
{
    struct Case {
        const char* text;
        XMPRational value;
    };
    // Fractions stay as written, while decimals are reduced: "28/10" remains 28/10, but "f/2.8"
    // gives 14/5. In "2.5/10" the numerator becomes 5/2 and its denominator is multiplied by 10,
    // giving 5/20. A zero denominator is accepted, and trailing text is allowed after a blank.
    const Case cases[] = {
        {"28/10", {28, 10}}, {"f/2.8", {14, 5}},   {"2,5", {5, 2}},     {"2.5", {5, 2}},   {"-0.7", {-7, 10}},
        {"-0.25", {-1, 4}},  {"-2.5", {-5, 2}},    {"0.0", {0, 1000000}}, {"0.125", {1, 8}}, {"1/2 mm", {1, 2}},
        {"1/-3", {1, -3}},   {"1/0", {1, 0}},      {"2.5/10", {5, 20}}, {" 12 / 5 ", {12, 5}},
    };
    for (const Case& c : cases) {
        XMPRational r;
        EXPECT_EQ(outcome([&] { r = XMPRational::fromString(c.text); }), "ok") << c.text;
        EXPECT_EQ(r, c.value) << c.text;
    }
    EXPECT_EQ(outcome([] { XMPRational::fromString("5"); }), "Missing '/' in rational value.");
    EXPECT_EQ(outcome([] { XMPRational::fromString("1/2mm"); }), "Unexpected text following rational: 1/2mm");
    EXPECT_EQ(outcome([] { XMPRational::fromString("F/2.8"); }), "number error");
    // Too large for a signed 64-bit integer, which is reported and not wrapped or clamped.
    EXPECT_EQ(outcome([] { XMPRational::fromString("99999999999999999999/1"); }), "number error");
}

TEST(XMPValueTextTest, GPSCoordinates)
{
    using Ref = XMPGPSCoord::Ref;
    struct Case {
        const char* text;
        Ref ref;
        std::int32_t degrees;
        double minutes;
    };
    // A third segment holds seconds and is folded into the minutes: 30 minutes and 30 seconds
    // become 30 + 30/60 = 30.5.
    const Case cases[] = {
        {"48,30.5N", Ref::north, 48, 30.5},
        {"11,34.25E", Ref::east, 11, 34.25},
        {"48,30,30N", Ref::north, 48, 30.5},
        {" 122,10.5 W ", Ref::west, 122, 10.5},
    };
    for (const Case& c : cases) {
        XMPGPSCoord g;
        EXPECT_EQ(outcome([&] { g = XMPGPSCoord::fromString(c.text); }), "ok") << c.text;
        EXPECT_EQ(g.reference, c.ref) << c.text;
        EXPECT_EQ(g.degrees, c.degrees) << c.text;
        EXPECT_DOUBLE_EQ(g.minutes, c.minutes) << c.text;
    }
    // The reference letter must be upper case, and degrees alone are not enough.
    const std::pair<const char*, std::string> failures[] = {
        {"48,30.5 n", "Unexpected GPS reference: 48,30.5 n"},
        {"48,30.5", "Missing GPS coordinate reference: 48,30.5"},
        {"48N", "Invalid number if GPS coordinate segments: 48N"},
        {"", "Empty GPS coordinate."},
        {"   ", "Empty GPS coordinate."},
        {"x,30.5N", "number error"},
    };
    // The init capture is needed because a lambda cannot capture a structured binding directly
    // before C++20.
    for (const auto& [text, error] : failures)
        EXPECT_EQ(outcome([&text = text] { XMPGPSCoord::fromString(text); }), error) << text;

    // At zero degrees and minutes the reference is ignored; elsewhere it counts. NaN minutes
    // compare equal to 5.0 here, unlike a NaN in XMPValue::real.
    EXPECT_EQ((XMPGPSCoord{Ref::north, 0, 0.0}), (XMPGPSCoord{Ref::west, 0, 0.0}));
    EXPECT_NE((XMPGPSCoord{Ref::north, 10, 5.0}), (XMPGPSCoord{Ref::south, 10, 5.0}));
    EXPECT_EQ((XMPGPSCoord{Ref::north, 10, std::nan("")}), (XMPGPSCoord{Ref::north, 10, 5.0}));
}

TEST(XMPValueTextTest, Durations)
{
    struct Case {
        const char* text;
        XMPTime value;
    };
    // The number after "f" is the first part of the scale and the number after "s" the second,
    // both 1 when left out. Unknown text after the count is ignored, as in "100x".
    const Case cases[] = {
        {"2400", {2400, {1, 1}}},
        {"100f25", {100, {25, 1}}},
        {"3003f30000s1001", {3003, {30000, 1001}}},
        {"maximum", {std::numeric_limits<std::int64_t>::max(), {1, 1}}},
        {"100x", {100, {1, 1}}},
    };
    for (const Case& c : cases) {
        XMPTime t;
        EXPECT_EQ(outcome([&] { t = XMPTime::fromString(c.text); }), "ok") << c.text;
        EXPECT_EQ(t, c.value) << c.text;
        // Texts need not survive unchanged, but values must: "100x" is written back as "100" and
        // still gives the same time.
        EXPECT_EQ(XMPTime::fromString(t.toString()), t) << c.text;
    }
    // "maximum" is case-sensitive, leading blanks are refused, and an "f" or "s" must be followed
    // by a number.
    for (const char* bad : {"Maximum", " 100", "100f25s", "100f", ""})
        EXPECT_EQ(outcome([&] { XMPTime::fromString(bad); }), "number error") << bad;
    // The scale is omitted only when it is 1/1, and its second part when that is 1, so zeros are
    // written out.
    EXPECT_EQ((XMPTime{0, {0, 0}}).toString(), "0f0s0");
    EXPECT_EQ((XMPTime{5, {1, 1}}).toString(), "5");
    EXPECT_EQ((XMPTime{90, {30, 1}}).toString(), "90f30");
}

// The last argument counts ticks of 100 nanoseconds: half a second is 5'000'000.
XMPCivilTime civil(std::int64_t y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0,
                   std::int64_t ticks = 0)
{
    return {y, mo, d, h, mi, s, ticks};
}

TEST(XMPValueTextTest, DateTimes)
{
    // Must be in place before the table is built and stay alive to the end, since texts without a
    // zone are read as New York time.
    const ScopedTimeZone zone("America/New_York");
    struct Case {
        const char* text;
        XMPDateTime value;
        XMPDateTime::Zone zone;
    };
    using Z = XMPDateTime::Zone;
    // A missing month or day becomes 1 and missing time parts become 0. An offset is subtracted to
    // reach UTC: 10:30 at +02:00 is 08:30, and at -05:30 it is 16:00.
    const Case cases[] = {
        {"2024", XMPDateTime::local(civil(2024, 1, 1)), Z::local},
        {"2024-05", XMPDateTime::local(civil(2024, 5, 1)), Z::local},
        {"2024:05:17 10:30:15", XMPDateTime::local(civil(2024, 5, 17, 10, 30, 15)), Z::local},
        {"2024-05-17T10", XMPDateTime::local(civil(2024, 5, 17, 10)), Z::local},
        {"2024-05-17T10:30", XMPDateTime::local(civil(2024, 5, 17, 10, 30)), Z::local},
        {"2024-05-17T10:30:15.5Z", XMPDateTime::utc(civil(2024, 5, 17, 10, 30, 15, 5'000'000)), Z::utc},
        {"2024-05-17T10:30:15Zulu", XMPDateTime::utc(civil(2024, 5, 17, 10, 30, 15)), Z::utc},
        {"2024-05-17T10:30:15+02:00", XMPDateTime::utc(civil(2024, 5, 17, 8, 30, 15)), Z::fixed},
        {"2024-05-17T10:30:15-05:30", XMPDateTime::utc(civil(2024, 5, 17, 16, 0, 15)), Z::fixed},
    };
    for (const Case& c : cases) {
        XMPDateTime t;
        EXPECT_EQ(outcome([&] { t = toDateTime(c.text); }), "ok") << c.text;
        EXPECT_EQ(t, c.value) << c.text;
        // Equality looks at the instant and not the zone, so the kind of zone needs its own check.
        EXPECT_EQ(t.zone(), c.zone) << c.text;
        EXPECT_EQ(parseXMPDateTime(toDateTimeString(t)), t) << c.text;
    }
    // Local time in New York in May is four hours behind UTC.
    EXPECT_EQ(toDateTime("2024-05-17T10:30"), XMPDateTime::utc(civil(2024, 5, 17, 14, 30)));
    // In January standard time applies and the gap is five hours, so the offset must come from the
    // date itself.
    EXPECT_EQ(toDateTime("2024-01-17T10:30"), XMPDateTime::utc(civil(2024, 1, 17, 15, 30)));

    // The kind of error depends on what is wrong: misplaced or missing separators fail
    // enforcement, impossible values such as 29 February 2023 or hour 24 give a date-time error,
    // and a missing number gives a number error.
    const std::pair<const char*, std::string> failures[] = {
        {"2024-05-17T10:30:15+0200", "Enforcement failed"},
        {"2024-05-17T10:30:15 ", "Enforcement failed"},
        {"2024/05/17", "Enforcement failed"},
        {"2024-13-01", "date-time error"},
        {"2023-02-29", "date-time error"},
        {"2024-05-17T24:00", "date-time error"},
        {"2024-05-17T10:30:15.99999999Z", "date-time error"},
        {"2024-05-17T10:30:15.5E225", "date-time error"},
        {"2024-05-17T10:30:15+24:00", "date-time error"},
        {"May 2024", "number error"},
        {"2024-05-17T", "number error"},
    };
    for (const auto& [text, error] : failures)
        EXPECT_EQ(outcome([&text = text] { toDateTime(text); }), error) << text;
}

TEST(XMPValueTextTest, DateTimeTexts)
{
    // An offset of 5:45 shows that the minutes of a local zone are written too.
    const ScopedTimeZone zone("Asia/Kathmandu");
    // A fraction is written with seven digits, one per tick place, and left out when the ticks are
    // zero.
    EXPECT_EQ(toDateTimeString(XMPDateTime::utc(civil(2024, 5, 17, 12, 0, 0, 2'500'000))), "2024-05-17T12:00:00.2500000Z");
    EXPECT_EQ(toDateTimeString(XMPDateTime::withOffset(civil(2024, 5, 17, 12), 5 * 60 + 45)), "2024-05-17T12:00:00+05:45");
    // The sign must come from the whole offset, since its hour part is 0 and would lose the minus.
    EXPECT_EQ(toDateTimeString(XMPDateTime::withOffset(civil(2024, 5, 17, 12), -30)), "2024-05-17T12:00:00-00:30");
    // A fixed offset of zero stays "+00:00" and is not turned into "Z".
    EXPECT_EQ(toDateTimeString(XMPDateTime::withOffset(civil(2024, 5, 17, 12), 0)), "2024-05-17T12:00:00+00:00");
    EXPECT_EQ(toDateTimeString(XMPDateTime::local(civil(2024, 5, 17, 12))), "2024-05-17T12:00:00+05:45");
    // The same instant in two zones is one value.
    EXPECT_EQ(XMPDateTime::withOffset(civil(2024, 5, 17, 12), 60), XMPDateTime::utc(civil(2024, 5, 17, 11)));
}

TEST(XMPValueTextTest, ValuesCompareByKindAndPayload)
{
    EXPECT_TRUE(XMPValue().isUnset());
    EXPECT_EQ(XMPValue(), XMPValue());
    EXPECT_NE(XMPValue::text("a"), XMPValue::guid("a"));
    EXPECT_EQ(XMPValue::text("a"), XMPValue::text("a"));
    // Rationals are compared as stored, so 1/2 and 2/4 differ although they are numerically equal.
    EXPECT_NE(XMPValue(XMPRational{1, 2}), XMPValue(XMPRational{2, 4}));
    EXPECT_NE(XMPValue::real(std::nan("")), XMPValue::real(std::nan("")));
    // Building from a plain string, even an empty one, makes one entry in the default language.
    const XMPAltLang empty("");
    ASSERT_EQ(empty.entries.size(), 1u);
    EXPECT_EQ(empty.entries[0], (XMPAltLang::Entry{"x-default", ""}));
}

} // namespace
} // namespace quillo::xmp_value_text_test
