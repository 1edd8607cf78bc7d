/*
 * Checks the expressions that test one metadata value of an item: aperture, focal length, ISO,
 * rating, label, time of day and year. The helpers build an expression from two bounds and an item
 * that carries a single value, so most tests come down to a table of cases run through match with
 * a null context. Captions, text forms, equality and hashes are checked next to the matching,
 * since each treats bounds in its own way. The capture time tests add items with a zone offset, to
 * show that the local clock decides.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "SearchFixture.h"

namespace quillo::range_expression_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Kind = ExtendedMetadataField::Kind;

// Marks an open end: a bound at plus or minus infinity is left out of the caption.
constexpr float inf = std::numeric_limits<float>::infinity();

// E appears only in the return type, so callers must name it, and it comes first so that T can
// still be deduced from the bounds.
template <class E, class T>
E range(Bound<T> min, Bound<T> max)
{
    E expression;
    expression.min = min;
    expression.max = max;
    return expression;
}

// A braced pair gives template deduction nothing to work with, so calls to range spell out
// Bound<float>; the fixed parameter types here accept a plain {100, true}.
ISOExpression isoRange(Bound<std::int32_t> min, Bound<std::int32_t> max) { return range<ISOExpression>(min, max); }

// Sets one field and leaves the rest of the item at its defaults, the node included, so a match
// can depend on this value alone.
template <Kind K>
Expression::Item itemWith(float value)
{
    Expression::Item item;
    item.set<K>(value);
    return item;
}

class RangeExpressionTest : public ::testing::Test {
protected:
    // Captions depend on the global locale, so it is set before each test; some tests switch it to
    // German.
    void SetUp() override { setLanguageLocale("en_US"); }

    test::CaptionContext captions;
};

TEST_F(RangeExpressionTest, BoundsAtTheirEnds)
{
    struct Case {
        Bound<float> min;
        Bound<float> max;
        float value;
        bool expected;
    };
    // NaN compares false with every number, so it has to fall outside even the range from 0 to
    // infinity.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each end is tried on the bound itself, with and without the flag, and just beyond it: 2.8 is
    // inside [2.8, 4] but outside (2.8, 4].
    const std::vector<Case> cases = {
        {{2.8f, true}, {4.0f, true}, 2.8f, true},   {{2.8f, true}, {4.0f, true}, 4.0f, true},
        {{2.8f, false}, {4.0f, true}, 2.8f, false}, {{2.8f, true}, {4.0f, false}, 4.0f, false},
        {{2.8f, true}, {4.0f, true}, 2.7f, false},  {{2.8f, true}, {4.0f, true}, 4.1f, false},
        {{0.0f, false}, {inf, false}, 0.0f, false}, {{0.0f, true}, {4.0f, true}, 0.0f, true},
        {{0.0f, false}, {inf, false}, nan, false},  {{0.0f, false}, {inf, false}, 1e9f, true},
    };
    // The same table runs through three classes, which must agree on the bounds. The context may
    // be null because these expressions read only the item.
    for (const Case& c : cases) {
        const auto aperture = range<ApertureExpression>(c.min, c.max);
        const auto focal = range<FocalLengthExpression>(c.min, c.max);
        const auto rating = range<RatingExpression>(c.min, c.max);
        EXPECT_EQ(aperture.match(itemWith<Kind::aperture>(c.value), nullptr), c.expected) << aperture.toString() << c.value;
        EXPECT_EQ(focal.match(itemWith<Kind::focalLength>(c.value), nullptr), c.expected) << focal.toString() << c.value;
        EXPECT_EQ(rating.match(itemWith<Kind::rating>(c.value), nullptr), c.expected) << rating.toString() << c.value;
    }
    // The defaults differ by class: a default aperture range leaves out 0, while a default rating
    // range takes 0 and even -5.
    EXPECT_FALSE(ApertureExpression().match(itemWith<Kind::aperture>(0.0f), nullptr)) << "exclusive lower default";
    EXPECT_TRUE(RatingExpression().match(itemWith<Kind::rating>(-5.0f), nullptr));
    EXPECT_TRUE(RatingExpression().match(itemWith<Kind::rating>(0.0f), nullptr));
}

TEST_F(RangeExpressionTest, ISORoundsHalvesAwayFromZero)
{
    const auto iso = isoRange({100, true}, {400, true});
    struct Case {
        float value;
        bool expected;
    };
    // The value is rounded before it meets the whole-number bounds: 99.5 becomes 100 and is
    // inside, 400.4 becomes 400 and is inside, 400.5 becomes 401 and is outside.
    for (const Case& c : std::vector<Case>{{99.5f, true},
                                           {99.4f, false},
                                           {100.0f, true},
                                           {400.0f, true},
                                           {400.4f, true},
                                           {400.5f, false}})
        EXPECT_EQ(iso.match(itemWith<Kind::isoRating>(c.value), nullptr), c.expected) << c.value;
    // With exclusive ends the rounded value still decides: 100.5 becomes 101 and passes, while
    // 399.5 is below 400 but becomes 400 and fails.
    const auto exclusive = isoRange({100, false}, {400, false});
    EXPECT_FALSE(exclusive.match(itemWith<Kind::isoRating>(100.0f), nullptr));
    EXPECT_TRUE(exclusive.match(itemWith<Kind::isoRating>(100.5f), nullptr));
    EXPECT_FALSE(exclusive.match(itemWith<Kind::isoRating>(399.5f), nullptr));
}

TEST_F(RangeExpressionTest, Captions)
{
    struct Case {
        std::string caption;
        std::string expected;
    };
    // One number stands alone only when both ends are equal and inclusive; with one exclusive end,
    // 3 and 3 give "3 to 3". For aperture and ISO a lower bound of 0 counts as open even when it
    // is inclusive, hence "≤ f/4". Numbers carry at most six significant digits, so an ISO of
    // 1000000 is shown as 1e+06. The captions are built while this table is filled, so the locale
    // must not change before that.
    const std::vector<Case> cases = {
        {range<RatingExpression>(Bound<float>{3, true}, Bound<float>{3, true}).getCaptionString(nullptr, captions), "3"},
        {range<RatingExpression>(Bound<float>{2, false}, Bound<float>{inf, false}).getCaptionString(nullptr, captions), "> 2"},
        {range<RatingExpression>(Bound<float>{2, true}, Bound<float>{inf, false}).getCaptionString(nullptr, captions), "≥ 2"},
        {range<RatingExpression>(Bound<float>{-inf, false}, Bound<float>{4, true}).getCaptionString(nullptr, captions), "≤ 4"},
        {range<RatingExpression>(Bound<float>{-inf, false}, Bound<float>{4, false}).getCaptionString(nullptr, captions), "< 4"},
        {RatingExpression().getCaptionString(nullptr, captions), "…"},
        {range<RatingExpression>(Bound<float>{3, true}, Bound<float>{3, false}).getCaptionString(nullptr, captions), "3 to 3"},
        {range<ApertureExpression>(Bound<float>{0, true}, Bound<float>{4, true}).getCaptionString(nullptr, captions), "≤ f/4"},
        {range<ApertureExpression>(Bound<float>{2.8f, true}, Bound<float>{5.6f, true}).getCaptionString(nullptr, captions),
         "f/2.8 to f/5.6"},
        {ApertureExpression().getCaptionString(nullptr, captions), "…"},
        {range<FocalLengthExpression>(Bound<float>{35, true}, Bound<float>{inf, false}).getCaptionString(nullptr, captions),
         "≥ 35mm"},
        {range<FocalLengthExpression>(Bound<float>{50, true}, Bound<float>{50, true}).getCaptionString(nullptr, captions),
         "50mm"},
        {isoRange({100, true}, {400, true}).getCaptionString(nullptr, captions), "100 to 400"},
        {isoRange({0, true}, {1000000, true}).getCaptionString(nullptr, captions), "≤ 1e+06"},
        {ISOExpression().getCaptionString(nullptr, captions), "…"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.caption, c.expected);

    // Switched only now, after the table above has its English captions. The mark at the end shows
    // that the text has no German translation.
    setLanguageLocale("de_DE");
    EXPECT_EQ(isoRange({100, true}, {400, true}).getCaptionString(nullptr, captions),
              "100 to 400⁺");
}

TEST(RangeExpressionEquality, EqualBoundValuesGiveEqualExpressionsAndHashes)
{
    // A plain == would make a bound of NaN unequal to itself, and the expression with it, so
    // equality needs a rule of its own for NaN.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float a;
        float b;
        bool equal;
    };
    // NaNs with another sign or payload count as one value, and so do 0.0 and -0.0. Their bit
    // patterns differ, so a hash over the raw bytes would break the rule that equal expressions
    // have equal hashes.
    const std::vector<Case> cases = {
        {nan, nan, true},
        {nan, -nan, true},
        {nan, std::numeric_limits<float>::signaling_NaN(), true},
        {0.0f, -0.0f, true},
        {inf, inf, true},
        {nan, 1.0f, false},
        {nan, inf, false},
        {1.0f, 2.0f, false},
    };
    for (const Case& c : cases) {
        // Only the lower value differs between the two; the flags and the upper bound are the
        // same, so the result depends on that value alone.
        const auto a = range<RatingExpression>(Bound<float>{c.a, true}, Bound<float>{inf, false});
        const auto b = range<RatingExpression>(Bound<float>{c.b, true}, Bound<float>{inf, false});
        EXPECT_EQ(a.isEqual(a), true) << c.a;
        EXPECT_EQ(a.isEqual(b), c.equal) << c.a << " and " << c.b;
        EXPECT_EQ(b.isEqual(a), c.equal) << c.b << " and " << c.a;
        // Hashes are compared only for equal pairs, since unequal expressions are allowed to
        // collide.
        if (c.equal) {
            EXPECT_EQ(a.toHash(), b.toHash()) << c.a << " and " << c.b;
        }
        // The same rule has to hold for the upper bound and in another expression class.
        const auto upper = range<ApertureExpression>(Bound<float>{0, false}, Bound<float>{c.a, true});
        EXPECT_EQ(upper.isEqual(range<ApertureExpression>(Bound<float>{0, false}, Bound<float>{c.b, true})), c.equal);
    }
}

TEST_F(RangeExpressionTest, TextFormsEqualityAndFields)
{
    const auto builtIn = range<RatingExpression>(Bound<float>{3, true}, Bound<float>{3, true});
    // A square bracket is an inclusive end, a round one an exclusive end. Float bounds are cut to
    // six significant digits, so 1/3 reads 0.333333, while the whole-number ISO bound keeps all
    // digits of 1000000, unlike in its caption.
    EXPECT_EQ(builtIn.toString(), "rating([3, 3])");
    EXPECT_EQ(range<ApertureExpression>(Bound<float>{1.0f / 3, false}, Bound<float>{2.8f, true}).toString(),
              "aperture((0.333333, 2.8])");
    EXPECT_EQ(range<FocalLengthExpression>(Bound<float>{24, true}, Bound<float>{70, false}).toString(),
              "focalLength([24, 70))");
    EXPECT_EQ(isoRange({100, true}, {1000000, true}).toString(), "iso([100, 1000000])");

    EXPECT_TRUE(builtIn.isEqual(range<RatingExpression>(Bound<float>{3, true}, Bound<float>{3, true})));
    // The inclusive flag is part of equality, even where the values are the same.
    EXPECT_FALSE(builtIn.isEqual(range<RatingExpression>(Bound<float>{3, false}, Bound<float>{3, true})));
    EXPECT_FALSE(builtIn.isEqual(range<RatingExpression>(Bound<float>{3, true}, Bound<float>{4, true})));
    // Equal bounds are not enough: the class of the expression has to be the same too.
    EXPECT_FALSE(range<ApertureExpression>(Bound<float>{3, true}, Bound<float>{4, true})
                     .isEqual(range<FocalLengthExpression>(Bound<float>{3, true}, Bound<float>{4, true})));
    EXPECT_EQ(builtIn.toHash(), range<RatingExpression>(Bound<float>{3, true}, Bound<float>{3, true}).toHash());

    EXPECT_THAT(ApertureExpression().getRequiredFields(), ElementsAre(Kind::aperture));
    EXPECT_THAT(FocalLengthExpression().getRequiredFields(), ElementsAre(Kind::focalLength));
    EXPECT_THAT(ISOExpression().getRequiredFields(), ElementsAre(Kind::isoRating));
    EXPECT_THAT(RatingExpression().getRequiredFields(), ElementsAre(Kind::rating));
    EXPECT_THAT(LabelExpression().getRequiredFields(), ElementsAre(Kind::label));
    // The time of day comes from the item's capture time, which is not an extended field, so none
    // is asked for.
    EXPECT_THAT(TimeExpression().getRequiredFields(), IsEmpty());
    EXPECT_EQ(FocalLengthExpression().getCategoryID(), "focalLength");
    EXPECT_EQ(FocalLengthExpression().getCategoryString(), "FOCAL LENGTH");
    EXPECT_EQ(RatingExpression().getCategoryString(), "RATING");
}

TEST_F(RangeExpressionTest, Labels)
{
    LabelExpression red;
    red.value = "Red";
    Expression::Item item;
    struct Case {
        std::string label;
        bool expected;
    };
    // Spaces at the ends and letter case are ignored, but the whole label has to fit: "  RED"
    // matches Red, "Reds" does not, and an empty label does not match either. Each pass overwrites
    // the label of the same item.
    for (const Case& c : std::vector<Case>{{"red ", true}, {"  RED", true}, {"Red", true}, {"Reds", false}, {"", false}}) {
        item.set<Kind::label>(c.label);
        EXPECT_EQ(red.match(item, nullptr), c.expected) << c.label;
    }
    LabelExpression padded;
    padded.value = " Red ";
    // The text form is trimmed and lower-cased, whereas the caption and the equality check below
    // work with the value as it was entered.
    EXPECT_EQ(padded.toString(), "label(red)");
    EXPECT_EQ(red.getCaptionString(nullptr, captions), "Red");
    // The label looks up its infix under the key "value", so an entry under another key would mark
    // nothing.
    const CaptionInfixes infixes{{"value", "e"}};
    EXPECT_EQ(red.getCaptionString(&infixes, captions), "R{e}d");
    EXPECT_EQ(red.getCategoryID(), "label");
    EXPECT_FALSE(red.isEqual(padded)) << "values compare byte by byte";
}

class CaptureTimeTest : public RangeExpressionTest {
protected:
    // An item captured at the wall-clock time at the given offset (minutes east of UTC).
    static Expression::Item capturedAt(std::int64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                       unsigned second, std::int32_t offsetMinutes)
    {
        Expression::Item item;
        const std::int64_t wallClock = test::ticksOf(year, month, day, hour, minute, second);
        // The stored time is in UTC, so the offset is taken off the wall clock: 18:00:01 at +02:00
        // is stored as 16:00:01. The product needs 64 bits, as 120 minutes are already
        // 72,000,000,000 ticks of 100 ns.
        item.md.captureTime =
            ZonedTime::withOffset(wallClock - std::int64_t{offsetMinutes} * 60 * LocalDateTime::ticksPerSecond,
                                  offsetMinutes);
        return item;
    }
};

TEST_F(CaptureTimeTest, TimeOfDayIsStrictlyLaterAtTheSecond)
{
    TimeExpression evening;
    // The bound is inclusive, yet 18:00:00 itself must not match, as the first case below shows.
    evening.timeMin = {{18, 0, 0}, true};
    struct Case {
        unsigned hour, minute, second;
        std::int32_t offset;
        bool expected;
    };
    // Offsets separate the two clocks: 18:00:01 at +02:00 is 16:00:01 at UTC and still matches,
    // while 18:00:00 at -05:00 is 23:00 at UTC and does not.
    for (const Case& c : std::vector<Case>{{18, 0, 0, 0, false},
                                           {18, 0, 1, 0, true},
                                           {17, 59, 59, 0, false},
                                           {23, 59, 59, 0, true},
                                           {18, 0, 1, 120, true},     // wall clock at +02:00
                                           {18, 0, 0, -300, false}}) { // and at -05:00
        EXPECT_EQ(evening.match(capturedAt(2021, 3, 4, c.hour, c.minute, c.second, c.offset), nullptr), c.expected)
            << c.hour << ":" << c.minute << ":" << c.second << " @" << c.offset;
    }
    TimeExpression exclusive = evening;
    exclusive.timeMin.inclusive = false;
    EXPECT_FALSE(exclusive.match(capturedAt(2021, 3, 4, 18, 0, 0, 0), nullptr)) << "the flag does not change the test";
    EXPECT_TRUE(exclusive.match(capturedAt(2021, 3, 4, 18, 0, 1, 0), nullptr));

    // The flag has no say in matching, but it does choose the opening bracket here and takes part
    // in isEqual.
    EXPECT_EQ(evening.toString(), "time([18:00:00)");
    EXPECT_EQ(exclusive.toString(), "time((18:00:00)");
    EXPECT_EQ(evening.getCaptionString(nullptr, captions), "later than 18:00:00");
    EXPECT_FALSE(evening.isEqual(exclusive));
    EXPECT_EQ(TimeExpression().toString(), "time((00:00:00)");
}

TEST_F(CaptureTimeTest, YearInTheCaptureZone)
{
    YearExpression year2020;
    year2020.year = 2020;
    struct Case {
        std::int64_t year;
        unsigned month, day, hour, minute, second;
        std::int32_t offset;
        bool expected;
    };
    // The first and last second of 2020 belong to the year, and the seconds just outside do not.
    // The last case is the mirror of the one before it: 23:30 on 31 December 2019 at -01:00 is
    // already 2020 at UTC, but the local year is 2019.
    for (const Case& c : std::vector<Case>{{2020, 1, 1, 0, 0, 0, 0, true},
                                           {2019, 12, 31, 23, 59, 59, 0, false},
                                           {2020, 12, 31, 23, 59, 59, 0, true},
                                           {2021, 1, 1, 0, 0, 0, 0, false},
                                           // 2020-01-01 00:30 at +01:00 is 2019 at UTC; the zone's year counts
                                           {2020, 1, 1, 0, 30, 0, 60, true},
                                           {2019, 12, 31, 23, 30, 0, -60, false}}) {
        EXPECT_EQ(year2020.match(capturedAt(c.year, c.month, c.day, c.hour, c.minute, c.second, c.offset), nullptr),
                  c.expected)
            << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << " @" << c.offset;
    }
    EXPECT_EQ(year2020.toString(), "year(2020)");
    EXPECT_EQ(year2020.getCaptionString(nullptr, captions), "2020");
    EXPECT_EQ(year2020.getCategoryString(), "YEAR");
}

} // namespace
} // namespace quillo::range_expression_test
