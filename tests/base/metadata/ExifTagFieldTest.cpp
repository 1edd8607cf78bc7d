/*
 * Checks the step between the EXIF reader and the named metadata fields: whether a tag's format
 * and count suit the field that its group and id select. tagFitsField gives the bare answer, while
 * fieldOfTag looks up the field, applies that check and logs a line when a named tag is left out.
 * The last test carries the accepted tags on through XMPMetadataHandler, to show that one unusable
 * value does not spoil its neighbours.
 */
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/metadata/ExifReader.h"
#include "base/metadata/ExifTagField.h"
#include "base/metadata/XMPMetadataHandler.h"
#include "RealShapedExif.h"
#include "support/LogCapture.h"

namespace quillo {
namespace {

namespace mf = metadata_fields;
using G = MetadataGroup;
using F = ExifFormat;

TEST(ExifTagFieldTest, ATagFitsItsFieldByKindAndSize)
{
    struct Case {
        const char* name;
        G group;
        std::uint16_t id;
        F format;
        std::uint32_t count;
        bool fits;
    };
    // Signedness does not matter, but kind and width do: a signed rational fits the resolution,
    // while a short does not fit the width, nor does a float. Some fields fix the count, such as
    // four bytes for the GPS version, and others take any length, such as make.
    const Case cases[] = {
        {"resolution as a rational", G::tiff, 0x011A, F::urational, 1, true},
        {"resolution as a signed long", G::tiff, 0x011A, F::int32, 1, false},
        {"resolution as two rationals", G::tiff, 0x011A, F::urational, 2, false},
        {"resolution as a signed rational", G::tiff, 0x011A, F::rational, 1, true},
        {"orientation as a long", G::tiff, 0x0112, F::uint32, 1, false},
        {"orientation as a signed short", G::tiff, 0x0112, F::int16, 1, true},
        {"width as a short", G::tiff, 0x0100, F::uint16, 1, false},
        {"width as a float", G::tiff, 0x0100, F::float_, 1, false},
        {"make of any length", G::tiff, 0x010F, F::ascii, 40, true},
        {"make as undefined bytes", G::tiff, 0x010F, F::undefined, 6, true},
        {"make as a short", G::tiff, 0x010F, F::uint16, 1, false},
        {"ISO list of shorts", G::exif, 0x8827, F::uint16, 2, true},
        {"ISO as a long", G::exif, 0x8827, F::uint32, 1, false},
        {"altitude reference as an unsigned byte", G::gps, 0x0005, F::ubyte_, 1, true},
        {"altitude reference as two bytes", G::gps, 0x0005, F::ubyte_, 2, false},
        {"GPS version as four bytes", G::gps, 0x0000, F::ubyte_, 4, true},
        {"GPS version as three bytes", G::gps, 0x0000, F::ubyte_, 3, false},
        {"urgency as one digit", G::iptc, 0x020A, F::ascii, 1, true},
        {"urgency as two digits", G::iptc, 0x020A, F::ascii, 2, false},
        {"image resources of any length", G::exif, 0x8649, F::byte_, 40, true},
        {"latitude as three rationals", G::gps, 0x0002, F::urational, 3, true},
        {"latitude as two rationals", G::gps, 0x0002, F::urational, 2, false},
        {"latitude as zero bytes of text", G::gps, 0x0002, F::ascii, 26, false},
        {"latitude as undefined bytes", G::gps, 0x0002, F::undefined, 24, false},
        {"one-byte latitude reference", G::gps, 0x0001, F::ascii, 1, true},
        {"an unknown format", G::tiff, 0x0112, static_cast<F>(16), 1, false},
    };
    for (const Case& c : cases) {
        const auto field = findMetadataField(c.group, c.id);
        ASSERT_TRUE(field) << c.name;
        const unsigned code = static_cast<unsigned>(c.format);
        // The value is all zero bytes of the right length. Format 16 lies beyond the known codes,
        // so it gets four bytes without asking for a size. Zero bytes also make the ASCII latitude
        // case fail, since such a value does not read as a coordinate.
        const std::vector<std::uint8_t> value(code <= 13 ? c.count * metadataFormatSize(c.format) : 4);
        const ExifTagInfo tag{c.group, Endian::littleEndian, c.id, c.format, c.count, value};
        EXPECT_EQ(tagFitsField(tag, *field), c.fits) << c.name;
    }
}

// Of a raw developer's block, the resolution stored as a signed long is
// left out with a line naming it; every other named tag is kept.
TEST(ExifTagFieldTest, ATagThatDoesNotFitIsLeftOutWithALine)
{
    test::LogCapture log;
    std::vector<MetadataField> kept;
    int named = 0;
    parseExif(test::darktableExif(), [&](const ExifTagInfo& tag) {
        // Counts the tags that have a named field, whether or not they fit, as the yardstick for
        // the number kept.
        named += findMetadataField(tag.group, tag.id).has_value();
        if (const auto field = fieldOfTag(tag))
            kept.push_back(*field);
        return true;
    });
    EXPECT_EQ(std::count(kept.begin(), kept.end(), mf::xResolution), 0);
    // Exactly one named tag may be missing. Together with the check that xResolution is absent,
    // this shows that nothing else was dropped.
    EXPECT_EQ(static_cast<int>(kept.size()), named - 1);
    for (const MetadataField field : {mf::make, mf::orientation, mf::dateTimeOriginal, mf::exposureBiasValue})
        EXPECT_EQ(std::count(kept.begin(), kept.end(), field), 1) << metadataFieldName(field);
    EXPECT_TRUE(log.contains("Skipping tiff tag 0x011A (xResolution): 1 int32 where 1 urational is expected"));
    // Tags without a named field must stay silent too, so the whole block leaves a single line.
    EXPECT_EQ(log.lines().size(), 1u);

    // A byte field of a fixed count names the count it needs.
    log.clear();
    const std::vector<std::uint8_t> twoBytes(2);
    // Only the count is wrong here, as one ubyte would fit. The log line names the tag's own
    // format, ubyte, next to the field's, byte.
    EXPECT_FALSE(fieldOfTag({G::gps, Endian::littleEndian, 0x0005, F::ubyte_, 2, twoBytes}));
    EXPECT_TRUE(log.contains("Skipping gps tag 0x0005 (gpsAltitudeRef): 2 ubyte where 1 byte is expected"));

    // A tag without a named field is no concern of the fields: no line.
    log.clear();
    const std::vector<std::uint8_t> value(4);
    EXPECT_FALSE(fieldOfTag({G::tiff, Endian::littleEndian, 0x4746, F::int32, 1, value}));
    EXPECT_TRUE(log.lines().empty());
}

// A GPS directory with the latitude stored as ASCII: only a text that reads
// as a coordinate is taken. Bytes that are no coordinate leave out the
// latitude alone, with a line, and the longitude is read as usual.
TEST(ExifTagFieldTest, ALatitudeGivenAsTextIsTakenOnlyWhenItReadsAsOne)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> latitude;
        std::optional<double> degrees; // none: left out
    };
    // The two texts that read as coordinates cover both notations: 52 degrees and 31.5 minutes is
    // 52 + 31.5 / 60 = 52.525, and plain decimal degrees stay as they are.
    const Case cases[] = {
        {"three bytes that are no text", {0x01, 0x9C, 0x02}, std::nullopt},
        {"a text that is no coordinate", test::TiffBuilder::text("ab"), std::nullopt},
        {"degrees and minutes with the reference", test::TiffBuilder::text("52,31.5N"), 52.525},
        {"decimal degrees", test::TiffBuilder::text("52.5"), 52.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        std::map<std::string, XMPValue> values;
        std::vector<std::string> failures;
        XMPMetadataHandler handler([&](bool, std::string_view key, const XMPLazyValue& value) {
            // The value is worked out when get() is called and may throw. Catching the error here
            // records it with its key, so the check below can show which property failed.
            try {
                values[std::string(key)] = value.get();
            } catch (const std::exception& error) {
                failures.push_back(std::string(key) + ": " + error.what());
            }
            return true;
        });
        parseExif(test::exifWithTextLatitude(c.latitude), [&](const ExifTagInfo& tag) {
            if (const auto field = fieldOfTag(tag))
                handler.set(*field, tag.value, tag.endian);
            return true;
        });
        // Must follow the last tag and precede the checks, so that values delivered at this point
        // are in the map as well.
        handler.finalize();
        EXPECT_EQ(failures, std::vector<std::string>{});
        // Gives none both for a missing key and for a value of another type, so the assertions
        // below cover the two at once. The result combines degrees and minutes and leaves the
        // hemisphere out.
        const auto degreesOf = [&](const char* key) -> std::optional<double> {
            const auto found = values.find(key);
            if (found == values.end() || !found->second.is<XMPValueTypes::gpsCoordinate>())
                return std::nullopt;
            const XMPGPSCoord& g = found->second.get<XMPValueTypes::gpsCoordinate>();
            return g.degrees + g.minutes / 60;
        };
        ASSERT_TRUE(degreesOf("exif:GPSLongitude"));
        // 13 degrees and 24.5 minutes. It is checked in every case, because a rejected latitude
        // must not take the longitude with it.
        EXPECT_NEAR(*degreesOf("exif:GPSLongitude"), 13.4083333333, 1e-9);
        EXPECT_EQ(values.contains("tiff:Make"), true);
        if (c.degrees) {
            ASSERT_TRUE(degreesOf("exif:GPSLatitude"));
            EXPECT_NEAR(*degreesOf("exif:GPSLatitude"), *c.degrees, 1e-9);
            EXPECT_FALSE(log.contains("Skipping"));
        } else {
            EXPECT_FALSE(values.contains("exif:GPSLatitude"));
            // Both rejected values count three ASCII bytes, "ab" because of its terminator, so one
            // message serves the two cases.
            EXPECT_TRUE(log.contains("Skipping gps tag 0x0002 (gpsLatitude): 3 ascii where 3 urational is expected"))
                << ::testing::PrintToString(log.lines());
        }
    }
}

} // namespace
} // namespace quillo
