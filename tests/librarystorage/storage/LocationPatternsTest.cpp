// Location patterns expanded into folder paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "librarystorage/storage/LocationPatterns.h"
#include "tests/support/MessageOf.h"

namespace quillo {
namespace {

// Expands patterns from event metadata, from a null event node and from a bare date, and compares
// the encoded folder path or the error message.
TEST(LocationPatternsTest, EventAndShoeBoxPatterns)
{
    struct Case {
        const char* pattern;
        EventMetadata event;
        const char* expected;
    };
    // Characters that would break a path turn into "-", so the slash in "Rome/Paris" adds no
    // folder level. A caption of dots also ends as "-", "con" gains an underscore, and year 987 is
    // padded only by <yyyy>. A backslash separates like a slash, and a trailing separator leaves
    // an empty segment, written "-".
    const Case events[] = {
        {"<yyyy>/<MM>-<dd> <event caption>", {"Trip: Rome/Paris", {2019, 1, 5, 0, 0, 0}},
            "2019/01-05%20Trip-%20Rome-Paris"},
        {"<yyyy>/<caption>", {"...", {2020, 2, 3, 0, 0, 0}}, "2020/-"},
        {"<year>/<caption>", {"con", {987, 2, 3, 0, 0, 0}}, "987/_con"},
        {"<yyyy>\\<yy>/", {"x", {987, 2, 3, 0, 0, 0}}, "0987/87/-"},
        {"", {"x", {2020, 1, 1, 0, 0, 0}}, ""},
    };
    for (const Case& c : events)
        EXPECT_EQ(getEventLocation(c.event, c.pattern), c.expected) << c.pattern;
    EXPECT_EQ(
        getEventLocation(Node<EventNodeData>(), "<yyyy>/<yyyy>-<MM>-<dd> <event caption>"), "2019/2019-01-01%20---");
    EXPECT_EQ(getShoeBoxMediaLocation({2021, 3, 7, 0, 0, 0}, "<yyyy>/<M>/<d>"), "2021/3/7");
    EXPECT_EQ(getShoeBoxMediaLocation({2021, 3, 7, 0, 0, 0}, "<yy>"), "21");
    // A shoe box location has only a date to draw on, so a caption variable is an error.
    EXPECT_EQ(test::messageOf([] {
        getShoeBoxMediaLocation({2021, 3, 7, 0, 0, 0}, "<yyyy>/<caption>");
    }),
        "Unsupported variable: caption");
    EXPECT_EQ(test::messageOf([] { getShoeBoxMediaLocation({2021, 3, 7, 0, 0, 0}, "<yyyy"); }), "Missing closing '>'.");
}

} // namespace
} // namespace quillo
