/*
 * Exercises the format writer by two routes: formatInto, which takes a ready list of argument
 * pointers, and formatText and formatTo, which take typed values. The table tests describe their
 * arguments as Arg rows, since one table needs a single type for texts and lists, and turn them
 * into FormatArg objects just before the call. Accepted formats are compared by their output,
 * refused ones by the exact error message and an output that stayed empty. The last test sends one
 * format to four kinds of sink and compares the text, or its length, with one expected string.
 */
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text/Format.h"

namespace quillo::format_test {
namespace {

// A test argument: a text, or a list when `isList` is set.
struct Arg {
    std::vector<std::string> texts;
    bool isList = false;
};
Arg text(std::string value) { return {{std::move(value)}, false}; }
Arg list(std::vector<std::string> values) { return {std::move(values), true}; }

// Builds one FormatArg for each Arg and hands formatInto pointers to them; a FormatError passes on
// to the caller.
std::string formatArgs(std::string_view format, const std::vector<Arg>& args)
{
    // Each FormatArg has its own heap allocation, so the addresses in `pointers` stay valid while
    // this vector grows.
    std::vector<std::unique_ptr<FormatArg>> owned;
    std::vector<const FormatArg*> pointers;
    for (const Arg& arg : args) {
        // A plain argument needs at least one text for front(), which text() provides. An empty
        // list takes the first branch, so it never reaches front().
        if (arg.isList)
            owned.push_back(std::make_unique<FormatArg>(arg.texts));
        else
            owned.push_back(std::make_unique<FormatArg>(arg.texts.front()));
        pointers.push_back(owned.back().get());
    }
    std::string result;
    formatInto(TextOutput(result), format, pointers);
    return result;
}

TEST(FormatTest, WritesSpecifiers)
{
    struct Case {
        const char* format;
        std::vector<Arg> args;
        const char* expected;
    };
    // In the row with %3$s the two plain specifiers still take arguments 1 and 2, which gives "a c
    // b". In "%-(%s%%%)" the inner format is "%s%%", so the separator is a literal percent sign
    // and the list 1, 2 becomes "1%2".
    const Case cases[] = {
        {"no specifiers", {}, "no specifiers"},
        {"", {}, ""},
        {"%s", {text("a")}, "a"},
        {"%s: %s", {text("file"), text("error")}, "file: error"},
        {"Fetching Remote Changes (%1$s/%2$s)", {text("2"), text("5")}, "Fetching Remote Changes (2/5)"},
        {"%2$s before %1$s", {text("2"), text("5")}, "5 before 2"},
        {"%1$s and %1$s", {text("x")}, "x and x"},
        // plain specifiers count on their own, unaffected by positional ones
        {"%s %3$s %s", {text("a"), text("b"), text("c")}, "a c b"},
        {"100%% done, %s%%", {text("7")}, "100% done, 7%"},
        {"%s", {text("a"), text("unused")}, "a"},
        {"%s", {text("50%s")}, "50%s"},
        {"‘{%-(%s %)}’", {list({"a", "b", "c"})}, "‘{a b c}’"},
        {"‘{%-(%s %)}’", {list({"one"})}, "‘{one}’"},
        {"‘{%-(%s %)}’", {list({})}, "‘{}’"},
        {"%-(%s, %)", {list({"x", "y"})}, "x, y"},
        {"errors:%-(\n  %s%)", {list({"a", "b"})}, "errors:\n  a\n  b"},
        // everything after the inner %s separates, so a closing ">" is not repeated
        {"%-(<%s>%)", {list({"a", "b"})}, "<a><b"},
        {"%-(%s%%%)", {list({"1", "2"})}, "1%2"},
        {"%s: %-(%s %)", {text("words"), list({"a", "\"b\""})}, "words: a \"b\""},
        {"%2$-(%s+%) = %1$s", {text("3"), list({"1", "2"})}, "1+2 = 3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatArgs(c.format, c.args), c.expected) << c.format;
}

TEST(FormatTest, RejectsBadFormatsWithoutWriting)
{
    struct Case {
        const char* format;
        std::vector<Arg> args;
        const char* message;
    };
    // "%1" stops before the $ and is reported as unknown, while "%1$" is already positional and is
    // reported as incomplete. Positions start at 1, so 0 is out of range just as 3 is with two
    // arguments.
    const Case cases[] = {
        {"ok %d", {text("1")}, "Unknown format specifier '%d'"},
        {"ok %", {}, "Incomplete format specifier at the end of the format string"},
        {"%1", {text("1")}, "Unknown format specifier '%1'"},
        {"%1s", {text("1")}, "Unknown format specifier '%1s'"},
        {"%1$", {text("1")}, "Incomplete format specifier at the end of the format string"},
        {"%-s", {text("1")}, "Unknown format specifier '%-s'"},
        {"%(%s%)", {list({"1"})}, "Unknown format specifier '%('"},
        {"%s %s", {text("1")}, "Missing argument for format specifier 2; 1 given"},
        {"%s", {}, "Missing argument for format specifier 1; 0 given"},
        {"%3$s", {text("1"), text("2")}, "Positional format argument 3 out of range; 2 given"},
        {"%0$s", {text("1")}, "Positional format argument 0 out of range; 1 given"},
        {"%-(%s ", {list({"1"})}, "Unterminated list format specifier '%-('"},
        {"%-(x%)", {list({"1"})}, "A list format must contain exactly one %s and no other specifier"},
        {"%-(%s%s%)", {list({"1"})}, "A list format must contain exactly one %s and no other specifier"},
        {"%-(%d%)", {list({"1"})}, "A list format must contain exactly one %s and no other specifier"},
        {"%s", {list({"1"})}, "Format argument 1 is a list; it needs a list specifier"},
        {"%-(%s%)", {text("1")}, "Format argument 1 is not a list"},
    };
    for (const Case& c : cases) {
        std::vector<std::unique_ptr<FormatArg>> owned;
        std::vector<const FormatArg*> pointers;
        for (const Arg& arg : c.args) {
            owned.push_back(arg.isList ? std::make_unique<FormatArg>(arg.texts)
                                       : std::make_unique<FormatArg>(arg.texts.front()));
            pointers.push_back(owned.back().get());
        }
        std::string out;
        try {
            formatInto(TextOutput(out), c.format, pointers);
            // Runs only when formatInto did not throw. The failure is recorded without leaving the
            // test, so the remaining rows are still checked.
            ADD_FAILURE() << "no error for " << c.format;
        } catch (const FormatError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.format;
        }
        // In "ok %d" valid text stands before the bad specifier, so an empty result shows that the
        // error comes before the first write.
        EXPECT_EQ(out, "") << c.format;
    }
}

TEST(FormatTest, TakesTypedArguments)
{
    const std::string owned = "text";
    const std::vector<int> numbers = {1, 22, 333};
    // The third value is 2^64 - 1, which would not survive a detour through a signed 64-bit
    // integer.
    EXPECT_EQ(formatText("%s|%s|%s|%s|%s", 42, std::int64_t{-7}, std::uint64_t{18446744073709551615u}, owned, "lit"),
              "42|-7|18446744073709551615|text|lit");
    EXPECT_EQ(formatText("%s %s", std::string_view("view"), 'c'), "view c");
    EXPECT_EQ(formatText("[%-(%s, %)]", numbers), "[1, 22, 333]");
    EXPECT_EQ(formatText("plain"), "plain");
}

// Counts UTF-8 bytes without storing them.
struct CountingSink {
    std::uint64_t count = 0;
    void put(std::string_view text) { count += text.size(); }
};

TEST(FormatTest, WritesIntoEverySinkKind)
{
    const std::vector<std::string> words = {"ä", "b"};
    const std::string expected = "1: ä b ★";

    std::ostringstream stream;
    formatTo(stream, "%s: %-(%s %) ★", 1, words);
    EXPECT_EQ(stream.str(), expected);

    // The sinks that start with content prove that formatTo appends and does not overwrite.
    std::vector<char> buffer = {'>'};
    formatTo(buffer, "%s: %-(%s %) ★", 1, words);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), ">" + expected);

    std::string appended = "x";
    formatTo(appended, "%s: %-(%s %) ★", 1, words);
    EXPECT_EQ(appended, "x" + expected);

    CountingSink counter;
    formatTo(counter, "%s: %-(%s %) ★", 1, words);
    // The count is in bytes: the 8 characters of the text take 11, because "ä" needs two and "★"
    // three.
    EXPECT_EQ(counter.count, expected.size());
}

} // namespace
} // namespace quillo::format_test
