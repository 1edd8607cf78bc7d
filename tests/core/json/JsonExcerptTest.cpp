/*
 * Checks that jsonExcerpt gives the compact text of a JSON value, cut after a number of bytes and
 * then marked with an ellipsis. The bound counts the written form, quotes and escapes included,
 * and the ellipsis comes on top of it.
 */
#include "core/json/JsonExcerpt.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/LoopTest.h"

namespace quillo {
namespace {

const std::string ellipsis = "\u2026";

TEST(JsonExcerptTest, ShortValuesAreQuotedWhole)
{
    for (const char* text : {"5", "-1.5", "null", "true", R"("text")", "[]", "{}", R"({"a":[1,{"b":null}],"c":"d\"e"})",
                             "[1,2,3,44]"}) {
        // nlohmann::json sorts keys and ordered_json keeps their order; the objects here have
        // sorted keys, so both give the same text.
        const auto value = nlohmann::json::parse(text);
        EXPECT_EQ(jsonExcerpt(value, 10'000), value.dump()) << text;
        EXPECT_EQ(jsonExcerpt(nlohmann::ordered_json::parse(text), 10'000), value.dump()) << text;
    }
    EXPECT_EQ(jsonExcerpt(nlohmann::json::parse("[1,2,3,44]"), 10), "[1,2,3,44]");
    EXPECT_EQ(jsonExcerpt(nlohmann::ordered_json::parse(R"({"z":1,"a":2})")), R"({"z":1,"a":2})");
}

TEST(JsonExcerptTest, LongValuesAreCut)
{
    struct Case {
        const char* name;
        nlohmann::json value;
        std::size_t maxBytes;
        std::string expected;
    };
    nlohmann::json numbers = nlohmann::json::array();
    for (int i = 1; i <= 1000; ++i)
        numbers.push_back(i);
    std::string accents;
    for (int i = 0; i < 100; ++i)
        accents += "\xC3\xA9";
    // With accents and a bound of 10, the quote takes 1 byte and four two-byte letters 8; a fifth
    // would end at byte 11, so the cut comes at 9. An escape may be split: the six bytes of the
    // quotes case end in a lone backslash.
    const Case cases[] = {
        {"one byte over", nlohmann::json::parse("[1,2,3,445]"), 10, "[1,2,3,445" + ellipsis},
        {"long array", numbers, 10, "[1,2,3,4,5" + ellipsis},
        {"long string", std::string(100'000, 'x'), 5, "\"xxxx" + ellipsis},
        {"no split UTF-8 sequence", accents, 10, "\"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9" + ellipsis},
        {"escapes count as written", std::string(20, '"'), 6, R"("\"\"\)" + ellipsis},
        {"long key", nlohmann::json{{std::string(1000, 'k'), 1}}, 4, "{\"kk" + ellipsis},
        {"default length", numbers, 80, numbers.dump().substr(0, 80) + ellipsis},
    };
    for (const Case& c : cases)
        EXPECT_EQ(jsonExcerpt(c.value, c.maxBytes), c.expected) << c.name;
}

TEST(JsonExcerptTest, IllFormedUtf8IsReplacedNotThrown)
{
    EXPECT_EQ(jsonExcerpt(nlohmann::json("a\xFF" "b")), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(JsonExcerptTest, HostileDepthInsideATask)
{
    const auto deep = nlohmann::json::parse(std::string(100'000, '[') + std::string(100'000, ']'));
    // The default bound is 80 bytes, one per bracket. Work that recursed through all 100,000
    // levels could exhaust the stack.
    test::runInLoop([&] { EXPECT_EQ(jsonExcerpt(deep), std::string(80, '[') + ellipsis); });
}

} // namespace
} // namespace quillo
