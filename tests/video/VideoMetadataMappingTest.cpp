/*
 * Checks how container metadata becomes XMP properties: first the rotation arithmetic, then single
 * fields, then a walk over a whole FFmpeg dictionary. The first two tests need no FFmpeg library
 * loaded by them; the last one builds a real AVDictionary and does.
 */
#include <gtest/gtest.h>

#include "base/metadata/XMPDateTime.h"
#include "base/metadata/XMPRecords.h"
#include "support/LogCapture.h"
#include "video/drivers/ffmpeg/FFmpegLibrary.h"
#include "video/drivers/ffmpeg/VideoMetadataMapping.h"

namespace quillo {
namespace {

using Kind = XMPValue::Kind;

TEST(VideoMetadataMapping, RotationToOrientation)
{
    // Angles wrap to 0..359 and go to the nearest quarter turn, with halves going up: 44 gives 1
    // but 45 gives 6. -1000 wraps to 80, so 6; -135 wraps to 225, so 8, while -136 wraps to 224,
    // so 3.
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {0, 1},   {44, 1},  {45, 6},    {90, 6},    {134, 6},   {135, 3},    {180, 3},     {270, 8},
        {314, 8}, {315, 1}, {359, 1},   {450, 6},   {-44, 1},   {-46, 8},    {-90, 8},     {-135, 8},
        {-136, 3}, {-180, 3}, {-270, 6}, {-360, 1}, {-1000, 6}, {-100000, 6}, {INT32_MIN, 8}, {INT32_MAX, 6},
    };
    for (const auto& [degrees, orientation] : cases)
        EXPECT_EQ(orientationFromRotation(degrees), orientation) << degrees;
}

TEST(VideoMetadataMapping, Fields)
{
    XMPValue value;
    EXPECT_EQ(parseVideoMetadataField("rotate", "90", value), "tiff:Orientation");
    EXPECT_EQ(value.get<Kind::integer>(), 6);
    EXPECT_EQ(parseVideoMetadataField("rotate", "-90", value), "tiff:Orientation");
    EXPECT_EQ(value.get<Kind::integer>(), 8);
    EXPECT_THROW(parseVideoMetadataField("rotate", "90.5", value), std::runtime_error);

    EXPECT_EQ(parseVideoMetadataField("title", "Holiday", value), "dc:title");
    EXPECT_EQ(value.get<Kind::languageAlternative>(), XMPAltLang("Holiday"));
    EXPECT_EQ(parseVideoMetadataField("Copyright", "Me", value), "dc:rights");
    EXPECT_EQ(value.get<Kind::languageAlternative>(), XMPAltLang("Me"));
    EXPECT_EQ(parseVideoMetadataField("Make", "Canon", value), "tiff:Make");
    EXPECT_EQ(value.get<Kind::properName>(), "Canon");
    EXPECT_EQ(parseVideoMetadataField("WM/ToolName", "Tool", value), "tiff:Model");

    // Field names are case-sensitive: "Make" is known, "make" is not. An unknown name returns an
    // empty key and must also clear the value left by the previous call.
    for (const char* unknown : {"make", "encoder", "major_brand"}) {
        EXPECT_EQ(parseVideoMetadataField(unknown, "x", value), "") << unknown;
        EXPECT_TRUE(value.isUnset());
    }

    // Encoding times count from the Windows epoch, so 0 is the first moment of 1601 in UTC.
    EXPECT_EQ(parseVideoMetadataField("WM/EncodingTime", "0", value), "exif:DateTimeDigitized");
    const auto epoch = value.get<Kind::dateTime>();
    EXPECT_EQ(epoch.zone(), XMPDateTime::Zone::utc);
    EXPECT_EQ(epoch.civil(), (XMPCivilTime{1601, 1, 1, 0, 0, 0, 0}));

    // Surrounding spaces are accepted, and a time without a zone counts as local; the trailing Z
    // further down makes it UTC.
    EXPECT_EQ(parseVideoMetadataField("creation_time", " 2020-01-02 03:04:05 ", value), "exif:DateTimeDigitized");
    const auto local = value.get<Kind::dateTime>();
    EXPECT_EQ(local.zone(), XMPDateTime::Zone::local);
    EXPECT_EQ(local.civil(), (XMPCivilTime{2020, 1, 2, 3, 4, 5, 0}));
    EXPECT_EQ(parseVideoMetadataField("creation_time", "2020-01-02T03:04:05.000000Z", value), "exif:DateTimeDigitized");
    EXPECT_EQ(value.get<Kind::dateTime>().zone(), XMPDateTime::Zone::utc);
}

TEST(VideoMetadataMapping, DictionaryWalk)
{
    loadFFmpeg();
    const auto& f = ffmpeg();
    AVDictionary* dictionary = nullptr;
    // The unparsable rotate sits between two good entries, to show that it is logged and skipped
    // without ending the walk. Both good names map to tiff:Model and are reported separately, in
    // dictionary order.
    f.av_dict_set(&dictionary, "Model", "First", 0);
    f.av_dict_set(&dictionary, "rotate", "90.5", 0);
    f.av_dict_set(&dictionary, "WM/ToolName", "Second", 0);
    std::vector<std::pair<std::string, std::string>> seen;
    test::LogCapture log;
    iterateVideoMetadata(dictionary, [&](std::string_view key, const XMPValue& value) {
        seen.emplace_back(key, value.get<Kind::properName>());
    });
    // The dictionary can go before the checks because seen holds its own copies of the strings.
    f.av_dict_free(&dictionary);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"tiff:Model", "First"}, {"tiff:Model", "Second"}}));
    EXPECT_TRUE(log.contains("Failed to parse video metadata field rotate: "));
    // A null dictionary, FFmpeg's form of an empty one, must produce no callback.
    iterateVideoMetadata(nullptr, [&](std::string_view, const XMPValue&) { FAIL(); });
}

} // namespace
} // namespace quillo
