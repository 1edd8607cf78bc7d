#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/metadata/ExifReader.h"
#include "base/metadata/ExifTagField.h"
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
        {"latitude as text", G::gps, 0x0002, F::ascii, 26, true},
        {"latitude as undefined bytes", G::gps, 0x0002, F::undefined, 24, false},
        {"one-byte latitude reference", G::gps, 0x0001, F::ascii, 1, true},
        {"an unknown format", G::tiff, 0x0112, static_cast<F>(16), 1, false},
    };
    for (const Case& c : cases) {
        const auto field = findMetadataField(c.group, c.id);
        ASSERT_TRUE(field) << c.name;
        const unsigned code = static_cast<unsigned>(c.format);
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
        named += findMetadataField(tag.group, tag.id).has_value();
        if (const auto field = fieldOfTag(tag))
            kept.push_back(*field);
        return true;
    });
    EXPECT_EQ(std::count(kept.begin(), kept.end(), mf::xResolution), 0);
    EXPECT_EQ(static_cast<int>(kept.size()), named - 1);
    for (const MetadataField field : {mf::make, mf::orientation, mf::dateTimeOriginal, mf::exposureBiasValue})
        EXPECT_EQ(std::count(kept.begin(), kept.end(), field), 1) << metadataFieldName(field);
    EXPECT_TRUE(log.contains("Skipping tiff tag 0x011A (xResolution): 1 int32 where 1 urational is expected"));
    EXPECT_EQ(log.lines().size(), 1u);

    // A byte field of a fixed count names the count it needs.
    log.clear();
    const std::vector<std::uint8_t> twoBytes(2);
    EXPECT_FALSE(fieldOfTag({G::gps, Endian::littleEndian, 0x0005, F::ubyte_, 2, twoBytes}));
    EXPECT_TRUE(log.contains("Skipping gps tag 0x0005 (gpsAltitudeRef): 2 ubyte where 1 byte is expected"));

    // A tag without a named field is no concern of the fields: no line.
    log.clear();
    const std::vector<std::uint8_t> value(4);
    EXPECT_FALSE(fieldOfTag({G::tiff, Endian::littleEndian, 0x4746, F::int32, 1, value}));
    EXPECT_TRUE(log.lines().empty());
}

} // namespace
} // namespace quillo
