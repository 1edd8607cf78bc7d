#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "librarybase/rules/PathPatterns.h"

namespace quillo {
namespace {

TEST(SanitizeSegmentTest, Cases)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"Holiday 2020", "Holiday 2020"},
        {"", "-"},
        {"  . .. ", "-"},
        {"~", "-"},
        {"~a", "~a"},
        {" ~ ", "-"},
        {"a\tb\nc", "a b c"},
        {"\tname\n", "name"},
        {std::string("a\x01z", 3), "a z"},
        {"a:/b", "a-b"},
        {"a-?b", "a-b"},
        {"a?-b", "a--b"},
        {"<>:\\/|?*", "-"},
        {"x*y", "x-y"},
        {"\"quoted\"", "'quoted'"},
        {"a\"-\"b", "a'-'b"},
        {"con", "_con"},
        {"Con.txt", "_Con.txt"},
        {"lpt9.tar", "_lpt9.tar"},
        {"NUL", "_NUL"},
        {"COM10", "COM10"},
        {"LPT0", "LPT0"},
        {"con.tar.gz", "con.tar.gz"},
        {"trailing.", "trailing"},
        {".hidden", "hidden"},
        {"Grüße ★", "Grüße ★"},
        {"a\u2028b", "a\u2028b"},
        {"\u2028a\u2029", "a"},
        {"\u0085a\u0085", "a"},
        {". \u2028.", "-"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sanitizeSegment(c.input), c.expected) << c.input;
}

// Values of the variables a test pattern knows; others are refused.
struct TestVariables {
    std::map<std::string, std::string> values;
    mutable std::vector<std::string> asked;

    void operator()(std::string& out, std::string_view name) const
    {
        asked.emplace_back(name);
        const auto found = values.find(std::string(name));
        if (found == values.end())
            throw std::runtime_error("Unsupported variable: " + std::string(name));
        out += found->second;
    }
};

TEST(ReplaceVarsTest, ExpandsPlaceholders)
{
    TestVariables variables{{{"yyyy", "2020"}, {"MM", "07"}, {"", "E"}, {"a<b", "LT"}, {"event caption", "Trip/1"}}};
    struct Case {
        std::string segment;
        std::string expected;
    };
    const Case cases[] = {
        {"plain > text", "plain > text"},
        {"<yyyy>-<MM>", "2020-07"},
        {"x<>y", "xEy"},
        {"<a<b>", "LT"},
        {"<MM> <event caption>", "07 Trip/1"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(replaceVars(variables, c.segment), c.expected) << c.segment;
    // The value keeps its slash; making it a name is sanitizeSegment's part.
    EXPECT_EQ(sanitizeSegment(replaceVars(variables, "<MM> <event caption>")), "07 Trip-1");
}

TEST(ReplaceVarsTest, Failures)
{
    TestVariables variables{{{"d", "1"}}};
    const std::pair<std::string, std::string> cases[] = {
        {"<d", "Missing closing '>'."},
        {"<d>-<dd", "Missing closing '>'."},
        {"<year>", "Unsupported variable: year"},
        {"<D>", "Unsupported variable: D"},
    };
    for (const auto& [segment, message] : cases) {
        try {
            replaceVars(variables, segment);
            ADD_FAILURE() << segment;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), message) << segment;
        }
    }
}

} // namespace
} // namespace quillo
