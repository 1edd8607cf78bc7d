/*
 * Checks what the SDLang reader makes of text: values, tag structure, error messages, interned
 * strings and the points where it yields. Most tests pass a short text to readAll(), which
 * collects the records handed to the callback, or to readField(), which wraps one field line in a
 * record and returns its value. Expected failures go through messageOf(), so the tables compare
 * complete messages. The golden files tie the reader to the writer: text is read into records and
 * written again, and must come out unchanged.
 */
#include "librarybase/serialize/sdlang/SDLangReader.h"

#include <cmath>

#include <gtest/gtest.h>

#include "SDLangFixtures.h"
#include "librarybase/serialize/sdlang/SDLangParser.h"
#include "librarybase/serialize/sdlang/SDLangWriter.h"
#include "support/MessageOf.h"
#include "support/SteppingYieldClock.h"

namespace quillo {
namespace {

using test::messageOf;
using test::ticksPerHour;
using test::ticksPerMinute;
using test::utcTicks;

// The same ID as test::eventID. Being a plain pointer, it can be joined to a literal only after
// one side has become a std::string, hence the std::string(...) at the start of many cases.
const char* const idText = "01HV6Z9QW3T5R7K2M4N8P0S6XB";

// The filename serves as the prefix of syntax errors, as in "lib.sdl:2:4: ...". When the reader
// throws, the records collected so far are lost with the local vector; a test that wants them must
// pass its own callback.
std::vector<SerializedNode> readAll(std::string_view text, std::string_view filename = "lib.sdl")
{
    std::vector<SerializedNode> records;
    deserializeNodesFromSDLang(text, filename, [&](const SerializedNode& record) { records.push_back(record); });
    return records;
}

// The value of the only field of "n { <field> }".
SerializedValue readField(const std::string& fieldLine)
{
    const auto records = readAll("n {\n\t" + fieldLine + "\n}\n");
    EXPECT_EQ(records.size(), 1u);
    // A fatal ASSERT needs a function returning void, so this one records the failure and returns
    // a default value. Without the early return, the index below could reach past the end of an
    // empty list.
    if (records.size() != 1 || records[0].fields.size() != 1) {
        ADD_FAILURE() << "no single field in: " << fieldLine;
        return {};
    }
    return records[0].fields[0].value;
}

// The summary has to be written before the records, because readCatalogSummary() finds it only as
// the first tag. Without a summary the text consists of records alone.
std::string writeAll(const std::optional<CatalogSummary>& summary, const std::vector<SerializedNode>& records)
{
    StringOutputSink sink;
    if (summary)
        serializeSummaryToSDLang(sink, *summary);
    for (const SerializedNode& record : records)
        serializeNodeToSDLang(sink, record);
    return sink.take();
}

TEST(SDLangReaderTest, GoldenFilesReadBackToTheirRecordsAndWriteIdentically)
{
    for (const test::CatalogFixture& fixture : test::catalogFixtures()) {
        SCOPED_TRACE(fixture.fileName);
        const std::string text = test::readFile(test::goldenPath(fixture.fileName));
        // A missing golden file reads as empty text, and empty text is valid input without
        // records. Stopping here names the real cause instead of a list of differences that follow
        // from it.
        ASSERT_FALSE(text.empty());
        const std::vector<SerializedNode> records = readAll(text);
        // -0.0 equals 0.0, so every record compares equal to what was written.
        EXPECT_EQ(records, fixture.records);
        const std::optional<CatalogSummary> summary = readCatalogSummary(text, fixture.fileName);
        EXPECT_EQ(summary, fixture.summary);
        // Comparing the text also covers what equal records cannot show, such as blank lines,
        // indentation and the chosen literal forms.
        EXPECT_EQ(writeAll(summary, records), text);
    }
}

// The reader accepts more forms than the writer produces: on and off, integers without L, raw
// strings, Base64 spread over lines, and zones such as GMT-3 or UTC. An id attribute wins over a
// value in the same tag, and of several plain values the first counts, unless the tag is marked as
// a list by $ or a type.
TEST(SDLangReaderTest, LiteralsOfEveryKind)
{
    using Bytes = std::vector<std::uint8_t>;
    const NodeID id = NodeID::fromString(idText);
    // A zone decides between the two time types: with one the result is a LocalDateTime holding
    // UTC ticks and an offset, without one a DateTime. 18:00:00-GMT+02:00 therefore becomes 16:00
    // UTC with two hours of offset. The suffix f rounds to float before widening, so 0.1f differs
    // from 0.1, while 1.5 is exact in both.
    const struct {
        std::string field;
        SerializedValue value;
    } cases[] = {
        {"f null", SerializedValue::null_()},
        {"f true", SerializedValue(true)},
        {"f on", SerializedValue(true)},
        {"f false", SerializedValue(false)},
        {"f off", SerializedValue(false)},
        {"f 5", SerializedValue(std::int64_t{5})},
        {"f 5L", SerializedValue(std::int64_t{5})},
        {"f -7l", SerializedValue(std::int64_t{-7})},
        {"f -2147483648", SerializedValue(std::int64_t{-2147483648})},
        {"f -9223372036854775808L", SerializedValue(std::numeric_limits<std::int64_t>::min())},
        {"f 1.5", SerializedValue(1.5)},
        {"f 1.5f", SerializedValue(1.5)},
        {"f 1.5F", SerializedValue(1.5)},
        {"f -0.25d", SerializedValue(-0.25)},
        {"f 0.1f", SerializedValue(static_cast<double>(0.1f))},
        {"f 0.30000000000000004", SerializedValue(0.1 + 0.2)},
        {R"(f "Holiday")", SerializedValue("Holiday")},
        {R"(f "")", SerializedValue("")},
        {R"(f "a\tb\nc\rd\"e\\f")", SerializedValue("a\tb\nc\rd\"e\\f")},
        {"f \"Café\fx\"", SerializedValue("Café\fx")},
        {"f \"joined \\\n\t\t  line\"", SerializedValue("joined line")},
        {"f `raw \\n \"text\"\nover lines`", SerializedValue("raw \\n \"text\"\nover lines")},
        {"f [AAEC/w==]", SerializedValue(Bytes{0, 1, 2, 255})},
        {"f [ AAEC\n\t\t/w== ]", SerializedValue(Bytes{0, 1, 2, 255})},
        {"f [YWJj]", SerializedValue(Bytes{'a', 'b', 'c'})},
        {"f []", SerializedValue(Bytes{})},
        {"f 2023/05/06 18:00:00-GMT+02:00",
         SerializedValue(LocalDateTime(utcTicks(2023, 5, 6, 16), 2 * ticksPerHour))},
        {"f 2023/05/06 12:30:00.123-GMT-05:30",
         SerializedValue(LocalDateTime(utcTicks(2023, 5, 6, 18, 0, 0, 1'230'000), -(5 * ticksPerHour + 30 * ticksPerMinute)))},
        {"f 2023/05/06 18:00:00.1234567-GMT+00:00",
         SerializedValue(LocalDateTime(utcTicks(2023, 5, 6, 18, 0, 0, 1'234'567), 0))},
        {"f 2023/05/06 18:00:00.5-UTC", SerializedValue(LocalDateTime(utcTicks(2023, 5, 6, 18, 0, 0, 5'000'000), 0))},
        {"f 2023/05/06 18:00-GMT-3", SerializedValue(LocalDateTime(utcTicks(2023, 5, 6, 21), -3 * ticksPerHour))},
        {"f 2023/05/06 18:00:00-GMT", SerializedValue(LocalDateTime(utcTicks(2023, 5, 6, 18), 0))},
        {"f 1/01/01 00:00:00-GMT+00:00", SerializedValue(LocalDateTime(0, 0))},
        {"f 0/12/31 23:59:59.9999999-GMT+00:00", SerializedValue(LocalDateTime(-1, 0))},
        {"f 2023/05/06 18:00:00", SerializedValue(DateTime{2023, 5, 6, 18, 0, 0})},
        {"f 2023/5/6 8:05", SerializedValue(DateTime{2023, 5, 6, 8, 5, 0})},
        {"f 2023/05/06", SerializedValue(DateTime{2023, 5, 6, 0, 0, 0})},
        {"f -5/03/01 10:00:00", SerializedValue(DateTime{-5, 3, 1, 10, 0, 0})},
        {std::string("f id=\"") + idText + "\"", SerializedValue(id)},
        {std::string("f \"value\" id=\"") + idText + "\"", SerializedValue(id)},
        {std::string("f id=\"") + idText + "\" type=\"bag\"", SerializedValue(id)},
        {"f 1 \"two\" 3", SerializedValue(std::int64_t{1})},
        {"f$", SerializedValue(std::vector<Text>{})},
        {R"(f$ "a" "b")", SerializedValue(std::vector<Text>{"a", "b"})},
        {R"(f$ "a" color="red")", SerializedValue(std::vector<Text>{"a"})},
        {R"(f "a" "b" type="stringList")", SerializedValue(std::vector<Text>{"a", "b"})},
        {R"(f type="nodeList")", SerializedValue(std::vector<NodeID>{})},
        {std::string("f type=\"nodeList\" {\n\t\t\"") + idText + "\" 5\n\t\tnamed \"" + idText + "\"\n\t}",
         SerializedValue(std::vector<NodeID>{id, id})},
        {R"(f type="nodePairList" {})", SerializedValue(std::vector<NodeIDPair>{})},
        {std::string("f type=\"nodePairList\" {\n\t\t\"") + idText + "\" \"" + idText + "\"\n\t}",
         SerializedValue(std::vector<NodeIDPair>{{id, id}})},
        {"f 5 {\n\t\tchild 1\n\t}", SerializedValue(std::int64_t{5})},
    };
    for (const auto& c : cases) {
        const SerializedValue value = readField(c.field);
        EXPECT_EQ(value, c.value) << c.field << " gave " << value.toString();
    }
}

// Walks through the tag syntax in one text. Tags in the meta namespace give no record, while the
// prefix x: is dropped and its tag kept. A semicolon ends a tag like a line break, so "other"
// becomes a field of its own and "keyword" a third record. The backslash after "count" pulls 42L
// up from the next line, and line ends with a carriage return are accepted.
TEST(SDLangReaderTest, TagStructure)
{
    const std::string text = "meta:summary type=\"root\"\n"
                             "\n"
                             "# comment\n"
                             "// comment\n"
                             "-- comment\n"
                             "/* block\n comment */\n"
                             "x:event id=\"" + std::string(idText) + "\" version=3 { // trailing comment\n"
                             "\tx:caption \"Holiday\" ; other 1 # another\n"
                             "\tcount \\\n"
                             "\t\t  42L\r\n"
                             "}\r\n"
                             "meta:other 1\n"
                             "file /* inline */ version=-1; keyword\n";
    const auto records = readAll(text);
    // Fatal, because the checks below index into the list.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].type, "event");
    EXPECT_EQ(records[0].id, NodeID::fromString(idText));
    EXPECT_EQ(records[0].version_, 3);
    ASSERT_EQ(records[0].fields.size(), 3u);
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(records[0].fields[0], (SerializedNodeField{"caption", SerializedValue("Holiday")}));
    EXPECT_EQ(records[0].fields[1], (SerializedNodeField{"other", SerializedValue(std::int64_t{1})}));
    EXPECT_EQ(records[0].fields[2], (SerializedNodeField{"count", SerializedValue(std::int64_t{42})}));
    // Without attributes the id stays empty and the version 0.
    EXPECT_EQ(records[1].type, "file");
    EXPECT_EQ(records[1].version_, -1);
    EXPECT_TRUE(records[2].id.empty());
    EXPECT_EQ(records[2].version_, 0);
    EXPECT_TRUE(records[2].fields.empty());
}

// Text without node tags is valid and gives no records, and a missing summary is nullopt, not an
// error.
TEST(SDLangReaderTest, FilesWithoutNodeTags)
{
    for (const char* text : {"", "\n\n", "meta:summary type=\"root\"\n\n", "// only a comment"})
        EXPECT_TRUE(readAll(text).empty()) << text;
    EXPECT_EQ(readCatalogSummary("", "lib.sdl"), std::nullopt);
    // Only the first tag can be the summary; here an event precedes it. The ID "x" is too short
    // for a node ID but causes no error, so the summary reader does not parse it as one.
    EXPECT_EQ(readCatalogSummary("event id=\"x\"\nmeta:summary type=\"root\"\n", "lib.sdl"), std::nullopt);
}

TEST(SDLangReaderTest, RecordsAreHandedOverBeforeLaterTagsAreParsed)
{
    std::vector<std::string> seen;
    const std::string message = messageOf([&] {
        deserializeNodesFromSDLang("a {\n\tf 1\n}\nb\nc \"open\n", "lib.sdl",
                                   [&](const SerializedNode& record) { seen.push_back(record.type.str()); });
    });
    EXPECT_EQ(message, "lib.sdl:5:3: Unterminated string");
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

// These texts are well formed but give no usable value. Their messages carry no file, line or
// column, unlike the syntax errors of the next test, and an invalid attribute is named without its
// namespace.
TEST(SDLangReaderTest, FieldTagsThatNameNoValue)
{
    const struct {
        std::string field;
        std::string message;
    } cases[] = {
        {"f", "Tag is missing attribute or value"},
        {"f {\n\t\t\"x\"\n\t}", "Tag is missing attribute or value"},
        {R"(f type="bag")", "Unknown list type: bag"},
        {R"(f color="red")", "Invalid attribute: color"},
        {R"(f x:color="red")", "Invalid attribute: color"},
        {std::string("f type=\"nodePairList\" {\n\t\t\"") + idText + "\"\n\t}",
         "Node ID pair must have exactly two values."},
        {std::string("f type=\"nodePairList\" {\n\t\t\"") + idText + "\" 5\n\t}",
         "Node ID pair must have exactly two values."},
        {std::string("f type=\"nodePairList\" {\n\t\t\"") + idText + "\" \"" + idText + "\" \"" + idText + "\"\n\t}",
         "Node ID pair must have exactly two values."},
        {"f 1.5BD", "Unexpected value of type decimal"},
        {"f 12:30:00", "Unexpected value of type duration"},
        {"f -2d:12:30:00.5", "Unexpected value of type duration"},
        {R"(f id="SHORT")", "ULID must have a length of 26 characters."},
        {"f type=\"nodeList\" {\n\t\t\"SHORT\"\n\t}", "ULID must have a length of 26 characters."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(messageOf([&] { readAll("n {\n\t" + c.field + "\n}\n"); }), c.message) << c.field;
    // The ID of a record goes through the same length check as the ID in a field.
    EXPECT_EQ(messageOf([&] { readAll("n id=\"SHORT\""); }), "ULID must have a length of 26 characters.");
}

// Columns start at 1 and count characters, not bytes: "é a=1 5" reports column 7 just like "n a=1
// 5", though é takes two bytes in UTF-8. A tab counts as one column. Most errors in a literal
// point at its start, but a bad escape and a bad Base64 character point at themselves.
TEST(SDLangReaderTest, MalformedTextNamesFileLineAndColumn)
{
    // Several cases lie just past a limit. 3000000000 exceeds 2,147,483,647, the largest 32-bit
    // integer, and would need an L. A 1 with 40 zeros is too large for a float, one with 400 zeros
    // for a double. Year 30000 passes the check of the year, but at about 3.16e14 ticks a year its
    // tick count of some 9.47e18 exceeds the 64-bit maximum of about 9.22e18.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"n {\n\tf \"abc\n}", "lib.sdl:2:4: Unterminated string"},
        {"n {\n\tf 1\n", "lib.sdl:3:1: Missing '}' at the end of the input"},
        {"n {\n}\n}", "lib.sdl:3:1: Unexpected '}' without an open tag"},
        {"n {\n\tf \"a\\qb\"\n}", "lib.sdl:2:6: Invalid escape sequence in string"},
        {"n {\n\tf 1e5\n}", "lib.sdl:2:4: Invalid literal \"1e\""},
        {"n {\n\tf 1.\n}", "lib.sdl:2:4: Digits must follow the decimal point"},
        {"n {\n\tf 99999999999999999999L\n}", "lib.sdl:2:4: Integer out of the 64-bit range"},
        {"n version=3000000000", "lib.sdl:1:11: Integer out of the 32-bit range (a 64-bit integer ends with L)"},
        {"n {\n\tf 1" + std::string(400, '0') + ".5\n}", "lib.sdl:2:4: Number out of the range of a double"},
        {"n {\n\tf 1" + std::string(40, '0') + ".5f\n}", "lib.sdl:2:4: Number out of the range of a float"},
        {"n version=\"1\"", "lib.sdl:1:11: The version attribute must be a 32-bit integer"},
        {"n version=1L", "lib.sdl:1:11: The version attribute must be a 32-bit integer"},
        {"n id=5", "lib.sdl:1:6: The id attribute must be a string"},
        {"n {\n\tf type=5\n}", "lib.sdl:2:9: The type attribute must be a string"},
        {"n {\n\tf$ \"a\" 5\n}", "lib.sdl:2:9: A string list holds only strings"},
        {"n {\n\tf \"a\" 5 type=\"stringList\"\n}", "lib.sdl:2:8: A string list holds only strings"},
        {"n {\n\tf type=\"nodeList\" {\n\t\t5\n\t}\n}", "lib.sdl:3:3: A node list element must be a string"},
        {"n {\n\tf type=\"nodeList\" {\n\t\tempty\n\t}\n}", "lib.sdl:3:3: A node list element must hold a node ID"},
        {"n a=1 5", "lib.sdl:1:7: Values must come before attributes"},
        {"é a=1 5", "lib.sdl:1:7: Values must come before attributes"},
        {"n word", "lib.sdl:1:3: Unexpected name \"word\""},
        {"n \"a\"\"b\"", "lib.sdl:1:6: Unexpected character '\"'"},
        {"a=1", "lib.sdl:1:1: An attribute must follow a tag name or value"},
        {"n a=", "lib.sdl:1:5: Expected a value after '='"},
        {"n a=word", "lib.sdl:1:5: Expected a value, found \"word\""},
        {"n: 1", "lib.sdl:1:3: Expected a name after ':'"},
        {"n \\ x", "lib.sdl:1:3: A backslash outside a string must end its line"},
        {"n \\\n  id=5", "lib.sdl:2:6: The id attribute must be a string"},
        {"n /* open", "lib.sdl:1:3: Unterminated comment"},
        {"n `open", "lib.sdl:1:3: Unterminated raw string"},
        {"n [AAEC", "lib.sdl:1:3: Unterminated byte array"},
        {"n [AA*C]", "lib.sdl:1:6: Invalid Base64 data in byte array"},
        {"n [AAE]", "lib.sdl:1:3: Invalid Base64 length in byte array"},
        {"n [A===]", "lib.sdl:1:3: Invalid Base64 length in byte array"},
        {"n 2023/13/01", "lib.sdl:1:3: Invalid date"},
        {"n 2023/02/29", "lib.sdl:1:3: Invalid date"},
        {"n 2023/02/03 24:00:00", "lib.sdl:1:3: Invalid time of day"},
        {"n 2023/02/03 12:00:00.12345678", "lib.sdl:1:23: Invalid fraction of a second (1 to 7 digits)"},
        {"n 2023/02/03 12:00:00-PST", "lib.sdl:1:22: Unsupported time zone \"PST\" (only GMT and UTC offsets are read)"},
        {"n 2023/02/03 12:00:00-GMT+24:00", "lib.sdl:1:22: Invalid time zone \"GMT+24:00\""},
        {"n 2023/02/03 12:00:00-GMT+1:5", "lib.sdl:1:22: Invalid time zone \"GMT+1:5\""},
        {"n 40000/01/01", "lib.sdl:1:3: Year out of range"},
        {"n 30000/01/01 00:00:00-GMT", "lib.sdl:1:3: Date-time out of range"},
        {"n 12:30", "lib.sdl:1:3: Invalid duration"},
        {"n\x01", "lib.sdl:1:2: Unexpected byte 0x01"},
        {"{", "lib.sdl:1:1: Unexpected character '{'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(messageOf([&] { readAll(c.text); }), c.message) << c.text;

    // Catches the exception itself because its accessors are checked, not just the message. With
    // an empty filename the message starts at the line number, and description() leaves the
    // position out.
    try {
        readAll("n {\n\tf é", "");
        ADD_FAILURE() << "no error";
    } catch (const SDLangSyntaxError& error) {
        EXPECT_EQ(error.line(), 2u);
        EXPECT_EQ(error.column(), 4u);
        EXPECT_EQ(error.description(), "Unexpected name \"é\"");
        EXPECT_STREQ(error.what(), "2:4: Unexpected name \"é\"");
    }
}

// Recursion once per level would risk exhausting the stack at this depth. The outermost tag
// becomes the record and the next one its only field; the levels below are parsed but leave no
// trace in the value. The closing braces follow one another without line breaks, which the reader
// accepts.
TEST(SDLangReaderTest, DeepNestingIsFollowedWithoutRecursion)
{
    constexpr int depth = 200'000;
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "a 1 {\n";
    text.append(depth, '}');
    const auto records = readAll(text);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].fields.size(), 1u);
    EXPECT_EQ(records[0].fields[0], (SerializedNodeField{"a", SerializedValue(std::int64_t{1})}));
}

TEST(SDLangReaderTest, SummaryAttributesAreStringsAndComplete)
{
    // Supplies valid id and library attributes, so that libraryCaption is the attribute reported
    // as absent.
    const std::string tail = " id=\"01HV6Z9QW3T5R7K2M4N8P0S6XA\" library=\"01HV6Z9QW3T5R7K2M4N8P0S6XA\"";
    // A value of the wrong type is reported at the value, here column 19, even though other
    // attributes are absent as well. An absent attribute has no place of its own, so the next case
    // points at the tag.
    EXPECT_EQ(messageOf([&] { readCatalogSummary("meta:summary type=1", "lib.sdl"); }),
              "lib.sdl:1:19: The summary attribute type must be a string");
    EXPECT_EQ(messageOf([&] { readCatalogSummary("meta:summary type=\"root\"" + tail, "lib.sdl"); }),
              "lib.sdl:1:1: The summary has no attribute libraryCaption");
}

// sharesWith() tests for shared storage, not just equal characters. Types, field names and text
// values that repeat in a file are thus held once, and str() on the same thread gives out that
// storage too.
TEST(SDLangReaderTest, NamesAndTextsAreInternedPerThread)
{
    const auto records = readAll("file {\n\tcaption \"Same\"\n}\nfile {\n\tcaption \"Same\"\n}\n");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].type.sharesWith(records[1].type));
    EXPECT_TRUE(records[0].fields[0].name.sharesWith(records[1].fields[0].name));
    EXPECT_TRUE(records[0].fields[0].value.get<Text>().sharesWith(records[1].fields[0].value.get<Text>()));
    EXPECT_TRUE(str("caption").sharesWith(records[0].fields[0].name));

    StringFactory factory;
    const std::string large(100'000, 'x');
    const Text first = factory.intern(large);
    // The argument is a fresh copy, so the match must come from the content and not from the
    // address of the string.
    EXPECT_TRUE(first.sharesWith(factory.intern(std::string(large))));
    EXPECT_EQ(first.view(), large);
    EXPECT_EQ(factory.intern("").view(), "");
    // Each factory keeps its own strings: equal text interned by another one is not shared.
    EXPECT_FALSE(first.sharesWith(StringFactory().intern(large)));
}

TEST(SDLangReaderTest, YieldsAfterFieldsAndNodeTagsWhenATurnIsDue)
{
    test::SteppingYieldClock clock;
    AutoYielder yielder(clock);
    StringFactory strings;
    int records = 0;
    // The overload with a yielder and a string factory lets the test supply its own clock. The
    // meta tag does not count as a checkpoint.
    deserializeNodesFromSDLang("meta:summary\na {\n\tf 1\n\tg 2\n\th 3\n}\nb\n", "lib.sdl",
                               [&](const SerializedNode&) { ++records; }, yielder, strings);
    EXPECT_EQ(records, 2);
    // Five checkpoints: three fields and two node tags; the first only starts the clock.
    EXPECT_EQ(clock.yields, 4);
}

TEST(SDLangReaderTest, WrittenDoublesReadBackExactly)
{
    // The values sit at the edges of double: the smallest and largest magnitudes, and fractions
    // without an exact binary form. Exact comparison is intended, since the written digits must
    // identify one double.
    for (double value : {0.1, 1.0 / 3.0, -2.5e-300, std::numeric_limits<double>::denorm_min(),
                         std::numeric_limits<double>::max(), 1e15 + 0.25, 123456789.000001}) {
        StringOutputSink sink;
        serializeNodeToSDLang(sink, test::makeRecord("n", 1, NodeID(), {{"f", SerializedValue(value)}}));
        const auto records = readAll(sink.take());
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].fields[0].value.get<double>(), value);
    }
}

} // namespace
} // namespace quillo
