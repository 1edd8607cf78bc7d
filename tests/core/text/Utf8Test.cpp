/*
 * Checks the helpers that turn bytes into valid UTF-8, drop a leading byte order mark, cut
 * excerpts and read whole files. The text tests run tables of named cases and print the name on a
 * mismatch. The file tests show that reading hands back the bytes as they are, ill-formed ones
 * included, so repair is a separate step.
 */
#include "core/text/Utf8.h"

#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace quillo {
namespace {

// The three bytes of U+FFFD, the character that stands in for ill-formed input.
constexpr std::string_view fffd = "\xEF\xBF\xBD";

std::string replaced(std::initializer_list<std::string_view> parts)
{
    std::string result;
    for (auto part : parts)
        result += part;
    return result;
}

TEST(Utf8Test, ReplacesEachMaximalIllFormedSubpart)
{
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    // A literal is split after an escape where the next letter is a hex digit, as in "\x82" "A",
    // because the escape would take that letter in. The number of marks follows from how far a
    // sequence was well-formed: E2 82 is a valid start and gives one mark, while 80 can't follow
    // E0, so E0 80 80 gives three.
    const Case cases[] = {
        {"ascii", "plain text", "plain text"},
        {"embedded NUL", "a\0b"s, "a\0b"s},
        {"two to four byte forms", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"lone continuation byte", "a\x80z", replaced({"a", fffd, "z"})},
        {"invalid lead byte", "\xFF", std::string(fffd)},
        {"truncated at the end", "ab\xE2\x82", replaced({"ab", fffd})},
        {"truncated before ASCII", "\xE2\x82" "A", replaced({fffd, "A"})},
        {"overlong two byte form", "\xC0\xAF", replaced({fffd, fffd})},
        {"overlong three byte form", "\xE0\x80\x80", replaced({fffd, fffd, fffd})},
        {"surrogate", "\xED\xA0\x80", replaced({fffd, fffd, fffd})},
        {"above U+10FFFF", "\xF4\x90\x80\x80", replaced({fffd, fffd, fffd, fffd})},
        {"truncated four byte form", "\xF0\x9F\x98" "x", replaced({fffd, "x"})},
        {"long ASCII runs around a bad byte", "0123456789abcdef\xFF" "0123456789",
         replaced({"0123456789abcdef", fffd, "0123456789"})},
        {"sequence across eight byte blocks", "1234567\xE2\x82\xAC" "abcdefgh\xC3\xA9",
         "1234567\xE2\x82\xAC" "abcdefgh\xC3\xA9"},
        {"truncated after a long run", "abcdefghij\xE2\x82", replaced({"abcdefghij", fffd})},
        {"bad bytes in a row inside a block", "ab\x80\x80" "cdefghijkl", replaced({"ab", fffd, fffd, "cdefghijkl"})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toValidUtf8(c.input), c.expected) << c.name;
}

TEST(Utf8Test, TextDropsOnlyALeadingByteOrderMark)
{
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"no mark", "abc", "abc"},
        {"leading mark", "\xEF\xBB\xBF" "abc", "abc"},
        {"mark only", "\xEF\xBB\xBF", ""},
        {"second mark kept", "\xEF\xBB\xBF\xEF\xBB\xBF" "a", "\xEF\xBB\xBF" "a"},
        {"mark inside kept", "a\xEF\xBB\xBF", "a\xEF\xBB\xBF"},
        {"ill-formed bytes replaced", "\xEF\xBB\xBF\xFF", std::string(fffd)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toUtf8Text(c.input), c.expected) << c.name;
}

// A quote for a message: cut at the limit, never inside a character, and marked as cut.
TEST(Utf8Test, AnExcerptIsCutBeforeACharacterThatDoesNotFit)
{
    struct Case {
        const char* name;
        std::string input;
        std::size_t maxBytes;
        std::string expected;
    };
    // The limit counts the text without the ellipsis, so "abcd" cut at 3 gives six bytes. In
    // "ab\xC3\xA9" a cut at 3 would split the last character, so it moves back to 2. With
    // continuation bytes only, it moves back to 0 and just the ellipsis is left.
    const Case cases[] = {
        {"as long as the limit", "abc", 3, "abc"},
        {"one byte over", "abcd", 3, "abc\u2026"},
        {"the limit inside a two-byte character", "ab\xC3\xA9", 3, "ab\u2026"},
        {"the limit after a two-byte character", "a\xC3\xA9z", 3, "a\xC3\xA9\u2026"},
        {"the limit inside a four-byte character", "a\xF0\x9F\x93\xB7z", 3, "a\u2026"},
        {"continuation bytes only", "\x80\x80\x80\x80", 2, "\u2026"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8Excerpt(c.input, c.maxBytes), c.expected) << c.name;
}

TEST(Utf8Test, ReadsAWholeFileUnchanged)
{
    test::TempDir dir;
    std::string content(200000, 'x');
    // A lone 0xFF is not valid UTF-8; it must come back as it is and not as U+FFFD.
    content += "\n\xFF end";
    auto file = dir.write("data.txt", content);
    EXPECT_EQ(readFileUTF8(file), content);
    EXPECT_EQ(readFileUTF8(dir.write("empty.txt", "")), "");
}

TEST(Utf8Test, ReadsSmallFilesWithoutSpareRoomAndFilesReportingNoSize)
{
    test::TempDir dir;
    for (std::size_t size : {std::size_t(3), std::size_t(2000)}) {
        const std::string content = readFileUTF8(dir.write("small.txt", std::string(size, 's')));
        EXPECT_EQ(content, std::string(size, 's'));
        // For 2000 bytes the capacity may be no more than 2000, so a buffer with room to grow must
        // not be handed out. For 3 bytes the bound is 15.
        EXPECT_LE(content.capacity(), std::max<std::size_t>(size, 15)) << size; // 15: what a string holds in place
    }
    // Such files report a size of 0.
    const std::string status = readFileUTF8("/proc/self/status");
    // The first line, a line further down and the final newline show together that reading goes on
    // to the real end and does not stop at the reported size.
    EXPECT_TRUE(status.starts_with("Name:"));
    EXPECT_THAT(status, ::testing::HasSubstr("\nVmSize:"));
    EXPECT_TRUE(status.ends_with("\n"));
}

TEST(Utf8Test, ReadingAMissingFileNamesFileAndReason)
{
    test::TempDir dir;
    const auto missing = dir.path() / "missing.txt";
    try {
        readFileUTF8(missing);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr(missing.string()));
        EXPECT_THAT(e.what(), ::testing::HasSubstr("No such file or directory"));
    }
    // This path exists, so a test for existence alone would not make the call throw.
    EXPECT_THROW(readFileUTF8(dir.path()), std::runtime_error); // a folder
}

} // namespace
} // namespace quillo
