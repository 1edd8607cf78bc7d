/*
 * Feeds single field values to serializeValue and checks the kind and content of the
 * SerializedValue that comes back. Where equality is enough, a test compares the result with a
 * SerializedValue built from the expected C++ value. Where the content has to be unpacked, it
 * usually asserts kind() first and then reads with get<T>(), so a wrong kind ends the test before
 * the typed read. No state passes from one test to another.
 */
#include "librarybase/serialize/FieldValueSerialization.h"

#include <array>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "filesystem/url/URLNode.h"
#include "librarybase/schema/ExportSettings.h"
#include "librarybase/schema/JsonString.h"
#include "librarybase/schema/SchemaEnums.h"

namespace quillo::field_value_serialization_test {
namespace {

using Kind = SerializedValue::Kind;

// Copies the list into std::string so that it can be compared with a plain vector and printed by
// gtest on a mismatch. The value must be a stringList; the caller asserts that first.
std::vector<std::string> stringsOf(const SerializedValue& value)
{
    std::vector<std::string> out;
    for (const Text& text : value.get<SerializedValue::StringList>())
        out.push_back(text.str());
    return out;
}

TEST(FieldValueSerializationTest, UnsignedIntegersKeepTheirBits)
{
    struct Case {
        std::uint64_t value;
        std::int64_t expected;
    };
    // The 64 bits are reinterpreted as signed, not clamped: 2^63 has just the top bit set and
    // reads as the smallest int64, and 2^64 - 1 has all bits set and reads as -1.
    for (const Case& c : {Case{0, 0}, Case{30, 30}, Case{std::numeric_limits<std::uint64_t>::max(), -1},
                          Case{std::uint64_t{1} << 63, std::numeric_limits<std::int64_t>::min()}}) {
        const SerializedValue value = serializeValue(c.value);
        ASSERT_EQ(value.kind(), Kind::integer);
        EXPECT_EQ(value.get<std::int64_t>(), c.expected) << c.value;
    }
}

TEST(FieldValueSerializationTest, SinglePrecisionIsWidenedExactly)
{
    const SerializedValue value = serializeValue(0.1f);
    ASSERT_EQ(value.kind(), Kind::floating);
    EXPECT_EQ(value.get<double>(), static_cast<double>(0.1f));
    // The float nearest to 0.1 is about 0.1000000015, so its widened value differs from the double
    // 0.1. A conversion by way of short decimal text would give 0.1 and fail here.
    EXPECT_NE(value.get<double>(), 0.1);
}

TEST(FieldValueSerializationTest, PlainValuesKeepTheirKind)
{
    EXPECT_EQ(serializeValue(Text()), SerializedValue(Text(""))) << "an empty text is text, not null_";
    // %20 has to stay as it is: the path's text is neither decoded nor escaped again.
    EXPECT_EQ(serializeValue(NodePath("2024/a%20b.jpg")), SerializedValue("2024/a%20b.jpg"));
    EXPECT_EQ(serializeValue(false), SerializedValue(false));
    EXPECT_EQ(serializeValue(DateTime::smallest()), SerializedValue(DateTime::smallest()));
    const LocalDateTime time{};
    EXPECT_EQ(serializeValue(time).kind(), Kind::time);
}

TEST(FieldValueSerializationTest, ByteArraysKeepEveryByte)
{
    const SerializedValue zero = serializeValue(FixedBytes<28>{});
    // 28 zero bytes are a value of their own, neither null nor an empty array.
    ASSERT_EQ(zero.kind(), Kind::bytes);
    EXPECT_EQ(zero.get<SerializedValue::Bytes>().toVector(), std::vector<std::uint8_t>(28, 0));

    FixedBytes<16> bytes{};
    // Different values at the two ends make a reversed, shifted or shortened copy fail.
    bytes[0] = 0xFF;
    bytes[15] = 7;
    const auto written = serializeValue(bytes).get<SerializedValue::Bytes>().toVector();
    EXPECT_EQ(written, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

TEST(FieldValueSerializationTest, EnumsBecomeMemberNames)
{
    EXPECT_EQ(serializeValue(SortingMode::importTime), SerializedValue("importTime"));
    EXPECT_EQ(serializeValue(WorkspacePrefillMode::preferRAW), SerializedValue("preferRAW"));
    EXPECT_EQ(serializeValue(SyncLimitMode::none), SerializedValue("none"));
    EXPECT_EQ(serializeValue(DeviceType::server), SerializedValue("server"));
    EXPECT_EQ(serializeValue(DriveKind::cardReader), SerializedValue("cardReader"));
    EXPECT_EQ(serializeValue(ExportTargetMode::eventRelative), SerializedValue("eventRelative"));
    // A value that names no member is still written.
    EXPECT_EQ(serializeValue(static_cast<SortingMode>(99)).kind(), Kind::text);
}

TEST(FieldValueSerializationTest, FlagSetsListTheirSetMembersInBitOrder)
{
    struct Case {
        SerializedValue value;
        std::vector<std::string> expected;
    };
    // Expected names run from the lowest bit up, whatever order the set was built in: {inTrash,
    // hidden} gives hidden first, just as fromBits(1 | 4) does.
    const Case cases[] = {
        {serializeValue(FileFlagSet()), {}},
        {serializeValue(FileFlagSet::fromBits(1 | 4)), {"hidden", "inTrash"}},
        {serializeValue(FileFlagSet{FileFlag::inTrash, FileFlag::hidden}), {"hidden", "inTrash"}},
        // Bits 2 and 4 name no member of LocalFileFlag.
        {serializeValue(LocalFileFlagSet::fromBits(2 | 4)), {}},
        {serializeValue(LocalFileFlagSet::fromBits(1 | 1024 | 2048)), {"missing", "temporaryEditVariant"}},
        {serializeValue(AutoImportFlagsSet::fromBits(32 | 1)), {"keepImportSource", "suspended"}},
        {serializeValue(KeywordFlagSet(KeywordFlag::fixed)), {"fixed"}},
        {serializeValue(LocalShoeBoxFlagSet(LocalShoeBoxFlag::locationPatternConfirmed)), {"locationPatternConfirmed"}},
    };
    for (const Case& c : cases) {
        // An empty set, or one whose bits name no member, is still a list, with no entries; it
        // does not become null.
        ASSERT_EQ(c.value.kind(), Kind::stringList);
        EXPECT_EQ(stringsOf(c.value), c.expected);
    }
}

TEST(FieldValueSerializationTest, URLsGiveTheirTextOrNull)
{
    // An unset URL becomes null, unlike an empty Text, which stays text.
    EXPECT_TRUE(serializeValue(URLNode()).isNull());
    const URLNode url = urlNode(std::filesystem::path("/photos/in box"));
    // The expectation goes through toString(), so how the space in the path is written is left to
    // URLNode.
    EXPECT_EQ(serializeValue(url), SerializedValue(url.toString()));
}

TEST(FieldValueSerializationTest, JsonIsWrittenCompact)
{
    struct Case {
        JsonString value;
        const char* expected;
    };
    // A default JsonString and one holding JSON null give the same text, while an empty object
    // stays {}. The parsed case has spaces and a line break in its source, and none may be left in
    // the output.
    const Case cases[] = {
        {JsonString(), "null"},
        {JsonString(nlohmann::json()), "null"},
        {JsonString(nlohmann::json::object()), "{}"},
        {JsonString(nlohmann::json::parse(R"({ "a" : [1, 2],
                                               "b" : { "c" : "d" } })")),
         R"({"a":[1,2],"b":{"c":"d"}})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(serializeValue(c.value), SerializedValue(c.expected));
}

TEST(FieldValueSerializationTest, ExportSettingsAreTheirJsonText)
{
    ExportSettings settings;
    // The expected text comes from exportSettingsToJson itself, so the test ties the two functions
    // together without fixing the JSON's layout.
    settings.filenameStartCount = 7;
    EXPECT_EQ(serializeValue(settings), SerializedValue(exportSettingsToJson(settings)));
}

} // namespace
} // namespace quillo::field_value_serialization_test
