/*
 * Checks the limit on how deeply arrays and objects may nest, both in raw text before it is parsed
 * and in a tree already built. The throwing text check and the boolean jsonTextNestsWithin must
 * agree, and for valid JSON the tree check must give the same answer for both nlohmann value
 * types.
 */
#include "core/json/JsonNesting.h"

#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/LoopTest.h"
#include "support/MessageOf.h"

namespace quillo {
namespace {

// Turns a throwing check into a yes or no. An exception other than std::runtime_error passes
// through and fails the test.
bool refused(const std::function<void()>& check)
{
    try {
        check();
        return false;
    } catch (const std::runtime_error&) {
        return true;
    }
}

TEST(JsonNestingTest, CountsOnlyBracketsOutsideStrings)
{
    struct Case {
        const char* name;
        std::string text;
        bool refused; // at a limit of 3
        bool valid;   // whether the text is one JSON value
    };
    // Depth counts open brackets of both kinds, so {"a": {"b": [1]}} is 3 deep, while siblings
    // each start again from their parent's depth. After an escaped backslash the next quote closes
    // the string, so the three brackets that follow add to the outer one and make 4. The scan ends
    // when the first bracket closes, which is why "[] [[[[]]]]" passes.
    const Case cases[] = {
        {"empty text", "", false, false},
        {"scalar", "12", false, true},
        {"three levels", "[[[]]]", false, true},
        {"four levels", "[[[[]]]]", true, true},
        {"objects and arrays mixed", R"({"a": {"b": [1]}})", false, true},
        {"objects and arrays mixed, one more", R"({"a": {"b": [{}]}})", true, true},
        {"siblings do not add up", "[[[]], [[]], {\"a\": [2]}]", false, true},
        {"brackets inside a string", R"(["[[[[{{{{"])", false, true},
        {"brackets inside a key", R"({"{{{{": {"[[[[": 1}})", false, true},
        {"escaped quote keeps the string open", R"(["\"[[[["])", false, true},
        {"escaped backslash lets the string end", R"(["\\", [[[]]]])", true, true},
        {"unicode escape", R"(["\u005b[[[", [[]]])", false, true},
        {"never closed", "[[[[", true, false},
        {"text after the first value is not scanned", "[] [[[[]]]]", false, false},
        {"stray closing bracket ends the scan", "]] [[[[", false, false},
        {"text after a scalar is scanned", "1 [[[[", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refused([&] { checkJsonTextNesting(c.text, 3); }), c.refused) << c.name;
        EXPECT_EQ(jsonTextNestsWithin(c.text, 3), !c.refused) << c.name;
        // The tree checks need a parsed value, so text that is not one JSON value stops here.
        if (!c.valid)
            continue;
        const auto value = nlohmann::json::parse(c.text);
        const auto ordered = nlohmann::ordered_json::parse(c.text);
        EXPECT_EQ(refused([&] { checkJsonValueNesting(value, 3); }), c.refused) << c.name << " (parsed)";
        EXPECT_EQ(refused([&] { checkJsonValueNesting(ordered, 3); }), c.refused) << c.name << " (parsed, ordered)";
    }
}

TEST(JsonNestingTest, DefaultLimitAndMessage)
{
    const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    EXPECT_NO_THROW(checkJsonTextNesting(nested(64)));
    EXPECT_NO_THROW(checkJsonValueNesting(nlohmann::json::parse(nested(64))));
    EXPECT_EQ(test::messageOf([&] { checkJsonTextNesting(nested(65)); }),
              "The JSON value nests arrays and objects more than 64 levels deep.");
    EXPECT_EQ(test::messageOf([&] { checkJsonValueNesting(nlohmann::json::parse(nested(65))); }),
              "The JSON value nests arrays and objects more than 64 levels deep.");
}

TEST(JsonNestingTest, HostileDepthIsRefusedInsideATask)
{
    const std::string text = "{\"a\": " + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    // Both trees are parsed before runInLoop, so inside it only the checks have to cope with the
    // depth.
    const auto tree = nlohmann::json::parse(text);
    const auto orderedTree = nlohmann::ordered_json::parse(text);
    test::runInLoop([&] {
        EXPECT_THROW(checkJsonTextNesting(text), std::runtime_error);
        EXPECT_THROW(checkJsonValueNesting(tree), std::runtime_error);
        EXPECT_THROW(checkJsonValueNesting(orderedTree), std::runtime_error);
    });
}

} // namespace
} // namespace quillo
