/*
 * Pins the JSON form of the export settings in both directions: the exact text the writer
 * produces, and what the reader accepts or refuses, down to the wording of its messages. The text
 * of the default record is the common starting point. Many cases swap the value of one member in
 * it, so that they differ from a readable record in that one place. Failures are compared as
 * message strings, with the empty string standing for a successful read.
 */
#include <cstdint>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "librarybase/schema/ExportSettings.h"

namespace quillo {
namespace {

const std::string defaultText =
    R"({"imageFormat":"jpeg","imageFormatQuality":95,"metadataMode":"all","excludeGPS":true,"sizeMode":"original",)"
    R"("sizeDimensionLimit":[0,0],"sizeDimension":[1,1],"sizeMegapixelLimit":12,"filenamePattern":"",)"
    R"("filenameStartCount":1})";

// The message of the failure reading the text, empty when it reads.
std::string readFailure(const std::string& text)
{
    // Only std::runtime_error becomes a message; an exception of another type leaves the helper
    // and fails the calling test.
    try {
        exportSettingsFromJson(text);
        return {};
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

// The default text with one member's value replaced.
std::string withValue(const std::string& key, const std::string& value)
{
    std::string text = defaultText;
    // The quotes and the colon are part of the search, so sizeDimension does not match
    // sizeDimensionLimit. The added 3 covers these three characters and puts start on the first
    // character of the value. The key has to be a member of the default text.
    const std::size_t start = text.find("\"" + key + "\":") + key.size() + 3;
    std::size_t end = start;
    int depth = 0;
    bool inString = false;
    // The value ends at a comma or closing brace outside strings and brackets. In [1,1] the comma
    // is met at depth 1 and passed over; the value of the last member ends at the brace.
    for (; end < text.size(); ++end) {
        const char c = text[end];
        if (inString) {
            // A quote always closes the string here, which is enough because the default text
            // holds no escaped quotes.
            inString = c != '"';
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[')
            ++depth;
        else if (c == ']')
            --depth;
        else if ((c == ',' || c == '}') && depth == 0)
            break;
    }
    return text.replace(start, end - start, value);
}

TEST(ExportSettingsTest, TheDefaultRecordHasAFixedText)
{
    EXPECT_EQ(defaultText.size(), 224u);
    EXPECT_EQ(exportSettingsToJson(ExportSettings{}), defaultText);
    EXPECT_EQ(exportSettingsFromJson(defaultText), ExportSettings{});
}

TEST(ExportSettingsTest, EveryFieldIsWrittenAndReadBack)
{
    ExportSettings settings;
    settings.imageFormat = ExportImageFormat::png;
    // Neither the quality nor the dimensions are clamped: negative numbers survive the round trip.
    settings.imageFormatQuality = -7;
    settings.metadataMode = ExportMetadataMode::exifAndIPTCOnly;
    settings.excludeGPS = false;
    settings.sizeMode = ExportSizeMode::limitPixelCount;
    settings.sizeDimensionLimit = {1920, -1080};
    settings.sizeDimension = {640, 480};
    settings.sizeMegapixelLimit = 4294967295u;
    settings.filenamePattern = Text("<yyyy>-<nnn>.<ext>");
    // The largest 64-bit value has no exact double, so the count must stay an integer all the way
    // through writing and reading.
    settings.filenameStartCount = 18446744073709551615ull;
    const std::string text = exportSettingsToJson(settings);
    EXPECT_EQ(text, R"({"imageFormat":"png","imageFormatQuality":-7,"metadataMode":"exifAndIPTCOnly",)"
                    R"("excludeGPS":false,"sizeMode":"limitPixelCount","sizeDimensionLimit":[1920,-1080],)"
                    R"("sizeDimension":[640,480],"sizeMegapixelLimit":4294967295,)"
                    R"("filenamePattern":"<yyyy>-<nnn>.<ext>","filenameStartCount":18446744073709551615})");
    EXPECT_EQ(exportSettingsFromJson(text), settings);
}

TEST(ExportSettingsTest, PatternEscapes)
{
    struct Case {
        std::string pattern;
        std::string written;
    };
    // A slash is escaped only directly after a less-than sign: a/b</d changes at its second slash,
    // while a/b<c/d stays as it is. Control characters without a short escape get four uppercase
    // hex digits, and UTF-8 text passes through unescaped.
    const Case cases[] = {
        {"say \"hi\"", R"("say \"hi\"")"},
        {"a\\b", R"("a\\b")"},
        {"t\tn\nr\r", R"("t\tn\nr\r")"},
        {std::string("x\x01y\x1f", 4), R"("x\u0001y\u001F")"},
        {"a/b</d", R"("a/b<\/d")"},
        {"a/b<c/d", R"("a/b<c/d")"},
        {"</</", R"("<\/<\/")"},
        {"Fotos/Größe ★", R"("Fotos/Größe ★")"},
    };
    for (const Case& c : cases) {
        ExportSettings settings;
        settings.filenamePattern = Text(c.pattern);
        const std::string text = exportSettingsToJson(settings);
        EXPECT_EQ(text, withValue("filenamePattern", c.written)) << c.pattern;
        EXPECT_EQ(exportSettingsFromJson(text).filenamePattern.view(), c.pattern) << c.pattern;
    }
}

TEST(ExportSettingsTest, ReadingIsLenientAboutLayout)
{
    // Members may come in any order, unknown ones are skipped with all they nest, and the last of
    // two equal names wins, so png replaces tiff.
    const std::string spaced = R"(  {
        "filenameStartCount" : 5, "filenamePattern": "x", "sizeMegapixelLimit": 0,
        "sizeDimension": [640], "sizeDimensionLimit": [], "sizeMode": "exact",
        "excludeGPS": false, "metadataMode": "none", "imageFormatQuality": 80,
        "unknown": {"nested": [1, 2, {"deep": null}]}, "imageFormat": "tiff", "imageFormat": "png"
    } trailing text that is never looked at)";
    ExportSettings expected;
    expected.imageFormat = ExportImageFormat::png;
    expected.imageFormatQuality = 80;
    expected.metadataMode = ExportMetadataMode::none;
    expected.excludeGPS = false;
    expected.sizeMode = ExportSizeMode::exact;
    expected.sizeDimensionLimit = {0, 0};
    // Elements absent from a short array become 0 and do not keep the default: [640] gives 640 and
    // 0, although the default is 1 and 1.
    expected.sizeDimension = {640, 0};
    expected.sizeMegapixelLimit = 0;
    expected.filenamePattern = Text("x");
    expected.filenameStartCount = 5;
    EXPECT_EQ(exportSettingsFromJson(spaced), expected);
}

TEST(ExportSettingsTest, ReadingRefusesWhatIsNotTheRecord)
{
    struct Case {
        std::string text;
        std::string message;
    };
    // A missing member is reported in the order of the record, so an empty object names
    // imageFormat and an object with just that member names imageFormatQuality. The 23 characters
    // cut out in the third case are the whole last member with its leading comma. Names of
    // enumeration members are case-sensitive, and 2147483648 lies one above the range.
    const Case cases[] = {
        {"{}", "Missing non-optional field 'imageFormat' of type 'ExportSettings' (DefaultPolicy(T))."},
        {R"({"imageFormat":"jpeg"})",
         "Missing non-optional field 'imageFormatQuality' of type 'ExportSettings' (DefaultPolicy(T))."},
        {std::string(defaultText).replace(defaultText.find(",\"filenameStartCount\":1"), 23, ""),
         "Missing non-optional field 'filenameStartCount' of type 'ExportSettings' (DefaultPolicy(T))."},
        {withValue("imageFormat", "\"JPEG\""), "Invalid export settings: imageFormat must be the name of a member."},
        {withValue("imageFormat", "0"), "Invalid export settings: imageFormat must be the name of a member."},
        {withValue("excludeGPS", "1"), "Invalid export settings: excludeGPS must be true or false."},
        {withValue("imageFormatQuality", "95.5"),
         "Invalid export settings: imageFormatQuality must be an integer from -2147483648 to 2147483647."},
        {withValue("imageFormatQuality", "2147483648"),
         "Invalid export settings: imageFormatQuality must be an integer from -2147483648 to 2147483647."},
        {withValue("sizeMegapixelLimit", "-1"),
         "Invalid export settings: sizeMegapixelLimit must be an integer from 0 to 4294967295."},
        {withValue("filenameStartCount", "\"1\""),
         "Invalid export settings: filenameStartCount must be an integer from 0 to 18446744073709551615."},
        {withValue("filenamePattern", "null"), "Invalid export settings: filenamePattern must be a string."},
        {withValue("sizeDimension", "[1,2,3]"),
         "Invalid export settings: sizeDimension must be an array of at most two integers."},
        {withValue("sizeDimension", "[1,\"2\"]"),
         "Invalid export settings: sizeDimension must be an integer from -2147483648 to 2147483647."},
        {"[1,2]", "Invalid export settings: the JSON text is no object."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readFailure(c.text), c.message) << c.text;
    // Text that does not parse gets a different prefix from a record with a wrong member. What
    // follows the prefix is left unchecked.
    EXPECT_TRUE(readFailure("{\"imageFormat\":").starts_with("Invalid export settings JSON: "));
    EXPECT_TRUE(readFailure("").starts_with("Invalid export settings JSON: "));
}

TEST(ExportSettingsTest, DeeplyNestedUnknownMembersAreRefused)
{
    const auto withUnknown = [](std::size_t levels) {
        // Dropping the first brace of the default text lets its members follow the unknown one
        // within the same object.
        return "{\"unknown\": " + std::string(levels, '[') + std::string(levels, ']') + "," + defaultText.substr(1);
    };
    // The 63 arrays and the object around them make 64 levels, which is still within the limit.
    EXPECT_EQ(readFailure(withUnknown(63)), "");
    EXPECT_EQ(readFailure(withUnknown(20'000)),
              "Invalid export settings JSON: The JSON value nests arrays and objects more than 64 levels deep.");
    // What follows the record is still never looked at.
    EXPECT_EQ(readFailure(defaultText + std::string(100, '{')), "");
}

TEST(ExportSettingsTest, TargetModesAreWrittenAsNumbers)
{
    EXPECT_EQ(exportTargetModeToJson(ExportTargetMode::disabled), "0");
    EXPECT_EQ(exportTargetModeToJson(ExportTargetMode::absolute), "1");
    // The numbers skip 2, so the position of a mode in this list cannot stand in for its number.
    EXPECT_EQ(exportTargetModeToJson(ExportTargetMode::fileRelative), "3");
}

} // namespace
} // namespace quillo
