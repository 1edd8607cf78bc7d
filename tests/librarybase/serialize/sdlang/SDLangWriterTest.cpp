/*
 * Checks the exact text the SDLang writer produces, from single strings and doubles up to whole
 * catalog files compared with the golden files. fieldText() writes a record with one field and
 * cuts away the known text around it, so the table of literals lists only the field itself. Other
 * tests call the low-level functions of the sdlang namespace directly. The rest cover doubles
 * without a finite value, offsets that are refused, and yielding between records.
 */
#include "librarybase/serialize/sdlang/SDLangWriter.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>

#include "SDLangFixtures.h"
#include "support/LogCapture.h"
#include "support/MessageOf.h"
#include "support/SteppingYieldClock.h"

namespace quillo {
namespace {

using test::makeRecord;
using test::ticksPerHour;
using test::ticksPerMinute;
using test::utcTicks;

std::string writeCatalog(const test::CatalogFixture& fixture)
{
    StringOutputSink sink;
    serializeSummaryToSDLang(sink, fixture.summary);
    NR records(sink);
    for (const SerializedNode& record : fixture.records)
        records.put(record);
    return sink.take();
}

// The field lines of a record holding only that field, without the indentation tab.
std::string fieldText(const SerializedValue& value)
{
    StringOutputSink sink;
    serializeNodeToSDLang(sink, makeRecord("file", 1, test::fileA, {{"f", value}}));
    const std::string text = sink.take();
    // Must match the type, ID and version passed to makeRecord() above, since its length decides
    // where the field begins.
    const std::string head = "file id=\"01HV6Z9QW3T5R7K2M4N8P0S6XC\" version=1 {\n\t";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.substr(text.size() - 4), "\n}\n\n");
    // The 4 is the length of the closing "\n}\n\n". For the value true, what remains between head
    // and end is "f true".
    return text.substr(head.size(), text.size() - head.size() - 4);
}

TEST(SDLangWriterTest, CatalogFilesMatchTheirGoldenFiles)
{
    for (const test::CatalogFixture& fixture : test::catalogFixtures()) {
        SCOPED_TRACE(fixture.fileName);
        const std::string text = writeCatalog(fixture);
        // Setting the variable, even to an empty value, rewrites the golden files from the current
        // output. The comparison is then skipped, as it would only hold the text against itself.
        // The changed files need a look before they are kept, because the reader tests rely on
        // them too.
        if (std::getenv("QUILLO_UPDATE_GOLDEN")) {
            std::ofstream(test::goldenPath(fixture.fileName), std::ios::binary) << text;
            continue;
        }
        EXPECT_EQ(text, test::readFile(test::goldenPath(fixture.fileName)));
    }
}

// Integers carry an L even when small, since the reader limits those without it to 32 bits. Years
// are not padded, months and days are. A fraction has three digits for whole milliseconds and
// seven otherwise: 2'500'000 ticks give .250, 10 ticks give .0000010, and zero gives none.
TEST(SDLangWriterTest, LiteralFormsOfEveryKind)
{
    using Bytes = std::vector<std::uint8_t>;
    const NodeID id = test::eventID;
    // The time is written in local form, UTC plus offset, which can change the date: 23:00 UTC on
    // 2023/12/31 with 90 minutes of offset becomes 2024/01/01 00:30:00.
    const struct {
        SerializedValue value;
        std::string text;
    } cases[] = {
        {SerializedValue::null_(), "f null"},
        {SerializedValue(true), "f true"},
        {SerializedValue(false), "f false"},
        {SerializedValue(std::int64_t{0}), "f 0L"},
        {SerializedValue(std::int64_t{-1}), "f -1L"},
        {SerializedValue(std::numeric_limits<std::int64_t>::min()), "f -9223372036854775808L"},
        {SerializedValue("Holiday"), "f \"Holiday\""},
        {SerializedValue(Bytes{0, 1, 2, 255}), "f [AAEC/w==]"},
        {SerializedValue(Bytes{'a', 'b', 'c'}), "f [YWJj]"},
        {SerializedValue(Bytes{}), "f []"},
        {SerializedValue(DateTime{2023, 5, 6, 12, 0, 0}), "f 2023/05/06 12:00:00"},
        {SerializedValue(DateTime{7, 1, 2, 3, 4, 5}), "f 7/01/02 03:04:05"},
        {SerializedValue(LocalDateTime(utcTicks(2023, 5, 6, 16, 0, 0, 2'500'000), 2 * ticksPerHour)),
         "f 2023/05/06 18:00:00.250-GMT+02:00"},
        {SerializedValue(LocalDateTime(utcTicks(2023, 5, 6, 18), -(5 * ticksPerHour + 30 * ticksPerMinute))),
         "f 2023/05/06 12:30:00-GMT-05:30"},
        {SerializedValue(LocalDateTime(utcTicks(2023, 5, 6, 18, 0, 0, 1'230'000), 0)),
         "f 2023/05/06 18:00:00.123-GMT+00:00"},
        {SerializedValue(LocalDateTime(utcTicks(2023, 5, 6, 18, 0, 0, 1'234'567), 0)),
         "f 2023/05/06 18:00:00.1234567-GMT+00:00"},
        {SerializedValue(LocalDateTime(utcTicks(2023, 5, 6, 18, 0, 0, 10), 0)),
         "f 2023/05/06 18:00:00.0000010-GMT+00:00"},
        {SerializedValue(LocalDateTime(0, 0)), "f 1/01/01 00:00:00-GMT+00:00"},
        {SerializedValue(LocalDateTime(-1, 0)), "f 0/12/31 23:59:59.9999999-GMT+00:00"},
        {SerializedValue(LocalDateTime(utcTicks(2023, 12, 31, 23), 90 * ticksPerMinute)),
         "f 2024/01/01 00:30:00-GMT+01:30"},
        {SerializedValue(LocalDateTime(utcTicks(2023, 12, 31, 23), 23 * ticksPerHour + 59 * ticksPerMinute)),
         "f 2024/01/01 22:59:00-GMT+23:59"},
        {SerializedValue(id), "f id=\"01HV6Z9QW3T5R7K2M4N8P0S6XB\""},
        {SerializedValue(std::vector<NodeID>{}), "f type=\"nodeList\""},
        {SerializedValue(std::vector<NodeID>{id, id}),
         "f type=\"nodeList\" {\n\t\t\"01HV6Z9QW3T5R7K2M4N8P0S6XB\"\n\t\t\"01HV6Z9QW3T5R7K2M4N8P0S6XB\"\n\t}"},
        {SerializedValue(std::vector<NodeIDPair>{}), "f type=\"nodePairList\""},
        {SerializedValue(std::vector<NodeIDPair>{{id, test::fileA}}),
         "f type=\"nodePairList\" {\n\t\t\"01HV6Z9QW3T5R7K2M4N8P0S6XB\" \"01HV6Z9QW3T5R7K2M4N8P0S6XC\"\n\t}"},
        {SerializedValue(std::vector<Text>{}), "f$"},
        {SerializedValue(std::vector<Text>{"a", "b"}), "f$ \"a\" \"b\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fieldText(c.value), c.text) << c.value.toString();
}

// Fractions get as few digits as still identify the double. Near 1e15 neighbouring doubles lie
// 0.125 apart, so 1000000000000000.2 is enough to read back as .25. Whole numbers are written out
// in full, which for 1e23 shows the value that is really stored. Negative zero, NaN and the
// infinities come out as 0.0.
TEST(SDLangWriterTest, DoublesInFixedNotationThatReadBackTheSame)
{
    const struct {
        double value;
        std::string text;
    } cases[] = {
        {1.0, "1.0"},
        {3.0, "3.0"},
        {-2.0, "-2.0"},
        {0.0, "0.0"},
        {-0.0, "0.0"},
        {0.5, "0.5"},
        {1.25, "1.25"},
        {-1.25, "-1.25"},
        {0.1, "0.1"},
        {1e20, "100000000000000000000.0"},
        {1e23, "99999999999999991611392.0"},
        {1e-5, "0.00001"},
        {-1.5e-7, "-0.00000015"},
        {12345678.25, "12345678.25"},
        {123456789012.5, "123456789012.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e15 + 0.25, "1000000000000000.2"},
        {std::nan(""), "0.0"},
        {std::numeric_limits<double>::infinity(), "0.0"},
        {-std::numeric_limits<double>::infinity(), "0.0"},
    };
    for (const auto& c : cases) {
        StringOutputSink sink;
        sdlang::writeDouble(sink, c.value);
        EXPECT_EQ(sink.take(), c.text) << c.value;
    }

    // The smallest and largest magnitudes still come out without an exponent.
    for (double value : {std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
                         -std::numeric_limits<double>::min()}) {
        StringOutputSink sink;
        sdlang::writeDouble(sink, value);
        const std::string text = sink.take();
        // The reader rejects exponents; 1e5 is an invalid literal to it.
        EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        // The point marks the value as a double, since the reader takes digits without one for an
        // integer.
        EXPECT_NE(text.find('.'), std::string::npos) << text;
        // strtod() serves as a judge independent of the reader in this library.
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    }
}

// Tab, line feed, carriage return, quote and backslash are escaped. Other bytes pass through
// unchanged, including control characters such as 0x01 and the bytes of UTF-8 text.
TEST(SDLangWriterTest, StringsEscapeFiveCharactersAndKeepOthersRaw)
{
    const struct {
        std::string text;
        std::string written;
    } cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"a\tb", R"("a\tb")"},
        {"line\nfeed", R"("line\nfeed")"},
        {"carriage\rreturn", R"("carriage\rreturn")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"\\\"\n", R"("\\\"\n")"},
        {"form\ffeed\x01", "\"form\ffeed\x01\""},
        {"Café ☕", "\"Café ☕\""},
    };
    for (const auto& c : cases) {
        StringOutputSink sink;
        sdlang::writeString(sink, c.text);
        EXPECT_EQ(sink.take(), c.written);
    }
}

// Each piece of 6 characters grows to 9 when escaped, so 180,000 bytes become 270,000. With three
// escapes in each piece, the ends of the buffer fall on or close to one, where a lost or doubled
// byte would show.
TEST(SDLangWriterTest, TextsLargerThanTheBufferAreWrittenWhole)
{
    std::string text;
    for (int i = 0; i < 30'000; ++i)
        text += "ab\"c\\\n";
    std::string expected;
    for (int i = 0; i < 30'000; ++i)
        expected += "ab\\\"c\\\\\\n";
    EXPECT_EQ(fieldText(SerializedValue(text)), "f \"" + expected + "\"");
}

// Each replaced value is logged with record type, field and node ID, so that the loss can be
// traced. The field zoom holds a real zero and must stay out of the log although its text is the
// same.
TEST(SDLangWriterTest, NonFiniteDoublesAreWrittenAsZeroWithAWarning)
{
    test::LogCapture log;
    StringOutputSink sink;
    serializeNodeToSDLang(sink, makeRecord("file", 1, test::fileA,
                                           {{"aperture", SerializedValue(std::nan(""))},
                                            {"ratio", SerializedValue(-std::numeric_limits<double>::infinity())},
                                            {"zoom", SerializedValue(0.0)}}));
    EXPECT_EQ(sink.take(), "file id=\"01HV6Z9QW3T5R7K2M4N8P0S6XC\" version=1 {\n"
                           "\taperture 0.0\n\tratio 0.0\n\tzoom 0.0\n}\n\n");
    EXPECT_TRUE(log.contains("file.aperture of node 01HV6Z9QW3T5R7K2M4N8P0S6XC is NaN"));
    EXPECT_TRUE(log.contains("file.ratio of node 01HV6Z9QW3T5R7K2M4N8P0S6XC is -infinity"));
    EXPECT_FALSE(log.contains("zoom"));
}

TEST(SDLangWriterTest, OffsetsThatAMinuteTextCannotHoldAreRefusedBeforeWriting)
{
    // 30 seconds, one tick, and 5 hours plus one tick are not whole minutes. 24 hours in either
    // direction is a whole number of minutes but too large; the reader refuses GMT+24:00 as well.
    for (const std::int64_t offset :
         {std::int64_t{30} * test::ticksPerSecond, std::int64_t{1}, -(5 * ticksPerHour + 1), 24 * ticksPerHour,
          -24 * ticksPerHour}) {
        StringOutputSink sink;
        const SerializedNode record = makeRecord("file", 1, test::fileA,
                                                 {{"caption", SerializedValue("x")},
                                                  {"captureTime", SerializedValue(LocalDateTime(0, offset))}});
        EXPECT_EQ(test::messageOf([&] { serializeNodeToSDLang(sink, record); }),
                  fmt::format("Cannot write file.captureTime of node 01HV6Z9QW3T5R7K2M4N8P0S6XC: its UTC offset of {} "
                              "ticks is not a whole number of minutes below 24 hours.",
                              offset));
        // The caption comes before the bad field and could have been written by then. An empty
        // sink shows that the whole record is checked first, so a refused record leaves no half of
        // itself in the file.
        EXPECT_EQ(sink.take(), "");
    }
}

TEST(SDLangWriterTest, NodeSinkYieldsWhenATurnIsDue)
{
    test::SteppingYieldClock clock;
    StringOutputSink sink;
    NR records(sink, AutoYielder(clock));
    for (int i = 0; i < 3; ++i)
        records.put(makeRecord("trashCan", 1, test::trashID, {}));
    // The first checkpoint only starts the clock.
    EXPECT_EQ(clock.yields, 2);
    // A record without fields is one line and a blank line, with no braces. Three times that
    // length shows that yielding neither drops nor repeats text.
    EXPECT_EQ(sink.take().size(), 3 * std::string("trashCan id=\"01HV6Z9QW3T5R7K2M4N8P0S6XF\" version=1\n\n").size());
}

} // namespace
} // namespace quillo
