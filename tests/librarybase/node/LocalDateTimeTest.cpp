#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include <bson/bson.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "librarybase/node/DateTime.h"
#include "librarybase/node/LocalDateTime.h"
#include "support/LoopTest.h"
#include "librarybase/node/LocalDateTimeWire.h"

namespace quillo {
namespace {

constexpr std::int64_t hour = 3600 * LocalDateTime::ticksPerSecond;
constexpr std::int64_t newYear2020At2330 = 637'135'182'000'000'000;

std::string message(auto&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no exception)";
}

TEST(CivilDateTest, WorkedValues)
{
    struct Case {
        std::int64_t days;
        CivilDate date;
    };
    const Case cases[] = {
        {0, {1, 1, 1}},
        {-1, {0, 12, 31}},
        {-366, {0, 1, 1}}, // year 0 is a leap year
        {719'162, {1970, 1, 1}},
        {730'119, {2000, 1, 1}},
        {730'178, {2000, 2, 29}},
        {693'654, {1900, 3, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(daysFromCivil(c.date.year, c.date.month, c.date.day), c.days) << c.days;
        EXPECT_EQ(civilFromDays(c.days), c.date) << c.days;
    }
}

TEST(CivilDateTest, EveryDayOfTheYearRangeFollowsTheLastOne)
{
    const std::int64_t first = daysFromCivil(-32768, 1, 1);
    const std::int64_t last = daysFromCivil(32767, 12, 31);
    CivilDate expected{-32768, 1, 1};
    for (std::int64_t days = first; days <= last; ++days) {
        const CivilDate date = civilFromDays(days);
        ASSERT_EQ(date, expected) << days;
        ASSERT_EQ(daysFromCivil(date.year, date.month, date.day), days);
        if (++expected.day > daysInMonth(expected.year, expected.month)) {
            expected.day = 1;
            if (++expected.month > 12) {
                expected.month = 1;
                ++expected.year;
            }
        }
    }
    EXPECT_EQ(expected, (CivilDate{32768, 1, 1}));
}

TEST(DateTimeTest, Limits)
{
    EXPECT_EQ(DateTime::smallest().toString(), "-32768-01-01T00:00:00");
    EXPECT_EQ(DateTime::largest().toString(), "+32767-12-31T23:59:59");
    EXPECT_EQ((DateTime{9999, 12, 31, 23, 59, 59}.toString()), "9999-12-31T23:59:59");
    EXPECT_EQ((DateTime{10000, 1, 1, 0, 0, 0}.toString()), "+10000-01-01T00:00:00");
    EXPECT_EQ(DateTime().toString(), "0001-01-01T00:00:00");
    EXPECT_TRUE(DateTime::smallest().valid());
    EXPECT_TRUE(DateTime::largest().valid());
    EXPECT_LT(DateTime::smallest(), DateTime());
    EXPECT_LT(DateTime(), DateTime::largest());
    EXPECT_FALSE((DateTime{2019, 2, 29, 0, 0, 0}.valid()));
    EXPECT_TRUE((DateTime{2020, 2, 29, 0, 0, 0}.valid()));
    EXPECT_FALSE((DateTime{2020, 1, 1, 24, 0, 0}.valid()));
}

TEST(LocalDateTimeTest, WallClockConversion)
{
    struct Case {
        std::int64_t stdTime;
        std::int64_t offset;
        const char* expected;
    };
    const Case cases[] = {
        {newYear2020At2330, hour, "2020-01-02T00:30:00"},
        {newYear2020At2330, -5 * hour, "2020-01-01T18:30:00"},
        {newYear2020At2330, 0, "2020-01-01T23:30:00"},
        {-1, 0, "0000-12-31T23:59:59"},
        {0, 0, "0001-01-01T00:00:00"},
        {0, -1, "0000-12-31T23:59:59"},
        {9'999'999, 0, "0001-01-01T00:00:00"}, // fractions are dropped
        {newYear2020At2330, 24 * hour - 1, "2020-01-02T23:29:59"},
        {std::numeric_limits<std::int64_t>::max(), 0, "+29228-09-14T02:48:05"},
        {std::numeric_limits<std::int64_t>::min(), 0, "-29227-04-19T21:11:54"},
        {std::numeric_limits<std::int64_t>::max(), 24 * hour - 1, "+29228-09-15T02:48:05"},
        {std::numeric_limits<std::int64_t>::min(), -(24 * hour - 1), "-29227-04-18T21:11:54"},
    };
    for (const Case& c : cases) {
        const DateTime converted = LocalDateTime(c.stdTime, c.offset).toDateTime();
        EXPECT_EQ(converted.toString(), c.expected) << c.stdTime << " " << c.offset;
        EXPECT_TRUE(converted.valid());
    }
}

TEST(LocalDateTimeTest, ZonedConversionKeepsTheInstant)
{
    for (std::int64_t offset : {std::int64_t{0}, hour, -5 * hour, 24 * hour - 600'000'000, -(24 * hour - 600'000'000)}) {
        const ZonedTime zoned = LocalDateTime(newYear2020At2330, offset).toZonedTime();
        EXPECT_EQ(zoned.stdTime(), newYear2020At2330);
        EXPECT_EQ(zoned.utcOffsetSeconds() * LocalDateTime::ticksPerSecond, offset);
        EXPECT_EQ(LocalDateTime(zoned), LocalDateTime(newYear2020At2330, offset));
    }
}

TEST(LocalDateTimeTest, OffsetsOfADayOrMoreThrowInsteadOfAsserting)
{
    for (std::int64_t offset : {24 * hour, -24 * hour, std::numeric_limits<std::int64_t>::max()}) {
        const LocalDateTime value(newYear2020At2330, offset);
        EXPECT_FALSE(value.offsetInRange());
        EXPECT_THROW(value.toDateTime(), std::runtime_error);
        EXPECT_THROW(value.toZonedTime(), std::runtime_error);
    }
}

TEST(LocalDateTimeTest, JsonForm)
{
    const LocalDateTime values[] = {{}, {newYear2020At2330, 2 * hour}, {-1, -5 * hour}, {std::numeric_limits<std::int64_t>::min(), 0}};
    for (const LocalDateTime& value : values) {
        const nlohmann::json json = value.toJson();
        EXPECT_EQ(json.size(), 2u);
        EXPECT_EQ(json["stdTime"], value.stdTime);
        EXPECT_EQ(json["utcOffset"], value.utcOffset);
        EXPECT_EQ(LocalDateTime::fromJson(json), value);
    }
    EXPECT_EQ(LocalDateTime::fromJson(nlohmann::json{{"stdTime", 5}, {"gmtOffset", hour}}), LocalDateTime(5, hour));
    EXPECT_EQ(LocalDateTime::fromJson(nlohmann::json{{"stdTime", 5}, {"gmtOffset", hour}, {"utcOffset", 7}}),
              LocalDateTime(5, 7));
    EXPECT_EQ(LocalDateTime::fromJson(nlohmann::json{{"stdTime", 5}, {"utcOffset", 7}, {"other", "x"}}), LocalDateTime(5, 7));
}

TEST(LocalDateTimeTest, JsonRejects)
{
    EXPECT_EQ(message([] { LocalDateTime::fromJson(nlohmann::json{{"stdTime", 5}}); }),
              R"(LocalDateTime JSON value missing utcOffset field: {"stdTime":5})");
    // A null utcOffset counts as present; gmtOffset is not consulted.
    EXPECT_EQ(message([] { LocalDateTime::fromJson(nlohmann::json{{"stdTime", 5}, {"utcOffset", nullptr}, {"gmtOffset", 1}}); }),
              "LocalDateTime member \"utcOffset\" must be an integer.");
    // stdTime is read first.
    EXPECT_EQ(message([] { LocalDateTime::fromJson(nlohmann::json{{"utcOffset", 0}}); }),
              "LocalDateTime member \"stdTime\" must be an integer.");
    EXPECT_EQ(message([] { LocalDateTime::fromJson(nlohmann::json{{"stdTime", "5"}, {"utcOffset", 0}}); }),
              "LocalDateTime member \"stdTime\" must be an integer.");
    EXPECT_EQ(message([] { LocalDateTime::fromJson(nlohmann::json{{"stdTime", 1.5}, {"utcOffset", 0}}); }),
              "LocalDateTime member \"stdTime\" must be an integer.");
    EXPECT_EQ(message([] { LocalDateTime::fromJson(nlohmann::json::array()); }),
              "LocalDateTime JSON value must be an object.");
    EXPECT_EQ(message([] { LocalDateTime::fromJson(nlohmann::json{{"stdTime", std::uint64_t{1} << 63}, {"utcOffset", 0}}); }),
              "LocalDateTime member \"stdTime\" is out of range.");
    // An offset of a day or more is refused when it is read.
    EXPECT_EQ(message([] { LocalDateTime::fromJson(nlohmann::json{{"stdTime", 5}, {"utcOffset", 24 * hour}}); }),
              "LocalDateTime UTC offset must be less than 24 hours, got 864000000000 ticks.");
    EXPECT_THROW(LocalDateTime::fromJson(nlohmann::json{{"stdTime", 5}, {"gmtOffset", -24 * hour}}), std::runtime_error);
    EXPECT_NO_THROW(LocalDateTime::fromJson(nlohmann::json{{"stdTime", 5}, {"utcOffset", 24 * hour - 1}}));
}

TEST(LocalDateTimeTest, RefusalsQuoteAtMostAnExcerptOfTheValue)
{
    const std::string longText(10'000, 'a');
    EXPECT_EQ(message([&] { LocalDateTime::fromJson(nlohmann::json{{"stdTime", 5}, {"x", longText}}); }),
              "LocalDateTime JSON value missing utcOffset field: {\"stdTime\":5,\"x\":\"" + std::string(62, 'a')
                           + "\u2026");
}

TEST(LocalDateTimeTest, DeeplyNestedExtraMembersAreHarmlessInsideATask)
{
    const std::string deep = std::string(30'000, '[') + std::string(30'000, ']');
    const auto withOffset = nlohmann::ordered_json::parse(R"({"stdTime": 5, "x": )" + deep + R"(, "utcOffset": 7})");
    const auto withoutOffset = nlohmann::json::parse(R"({"stdTime": 5, "x": )" + deep + "}");
    test::runInLoop([&] {
        EXPECT_EQ(wire::Codec<LocalDateTime>::fromJSON(withOffset, wire::Place{"event", "startTime"}), LocalDateTime(5, 7));
        EXPECT_EQ(message([&] { LocalDateTime::fromJson(withoutOffset); }),
                  "LocalDateTime JSON value missing utcOffset field: {\"stdTime\":5,\"x\":" + std::string(63, '[')
                      + "\u2026");
    });
}

TEST(LocalDateTimeTest, BsonForm)
{
    using Codec = wire::Codec<LocalDateTime>;
    const wire::Place place{"event", "startTime"};
    bson_t* doc = bson_new();
    Codec::appendBSON(doc, "time", LocalDateTime(newYear2020At2330, -5 * hour));
    bson_t child;
    BSON_APPEND_DOCUMENT_BEGIN(doc, "old", &child);
    BSON_APPEND_INT64(&child, "stdTime", 5);
    BSON_APPEND_INT32(&child, "gmtOffset", 7);
    bson_append_document_end(doc, &child);
    BSON_APPEND_DOCUMENT_BEGIN(doc, "wide", &child);
    BSON_APPEND_INT64(&child, "stdTime", 5);
    BSON_APPEND_INT64(&child, "utcOffset", 24 * hour);
    bson_append_document_end(doc, &child);

    bson_iter_t it;
    ASSERT_TRUE(bson_iter_init(&it, doc));
    ASSERT_TRUE(bson_iter_next(&it));
    EXPECT_EQ(Codec::fromBSON(&it, place), LocalDateTime(newYear2020At2330, -5 * hour));
    ASSERT_TRUE(bson_iter_next(&it));
    EXPECT_EQ(Codec::fromBSON(&it, place), LocalDateTime(5, 7));
    ASSERT_TRUE(bson_iter_next(&it));
    EXPECT_THROW(Codec::fromBSON(&it, place), std::runtime_error);
    bson_destroy(doc);

    EXPECT_EQ(Codec::toJSON<nlohmann::json>(LocalDateTime(5, 7)), LocalDateTime(5, 7).toJson());
}

TEST(LocalDateTimeTest, CurrentTimeHasAConvertibleOffset)
{
    const LocalDateTime now = LocalDateTime::currTime();
    EXPECT_TRUE(now.offsetInRange());
    EXPECT_GE(now.toDateTime().year, 2024);
}

} // namespace
} // namespace quillo
