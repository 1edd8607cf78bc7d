/*
 * Checks how raw metadata bytes become typed values, and the tables behind that. The decoding
 * tests pick a field at compile time and hand over bytes with a byte order; the field alone
 * settles the type and the permitted size. Failures arrive as exceptions, which a small helper
 * turns into text for comparison. The remaining tests cover field lookup by group and tag, and the
 * mapping from orientation to reorientation.
 */
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "base/metadata/ExifReorientation.h"
#include "base/metadata/FieldDecoding.h"

namespace quillo {
namespace {

namespace mf = metadata_fields;
using Bytes = std::vector<std::uint8_t>;

// Returns the message of a runtime_error, or "no error" when the call succeeds, so a missing
// exception shows up as a plain text mismatch. Other exception types pass through.
template <class F>
std::string errorOf(F&& f)
{
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

TEST(FieldDecodingTest, SingleValueInBothByteOrders)
{
    const Bytes one = {1, 0, 0, 0};
    EXPECT_EQ(decodeField<mf::imageWidth>(one, Endian::littleEndian), 1u);
    EXPECT_EQ(decodeField<mf::imageWidth>(one, Endian::bigEndian), 16777216u);
    EXPECT_EQ(errorOf([] { decodeField<mf::imageWidth>(Bytes{1, 0, 0}, Endian::littleEndian); }),
              "Metadata size mismatch.");
    // The rational is signed and isn't reduced: -3/3 stays -3/3.
    EXPECT_EQ(decodeField<mf::exposureBiasValue>(Bytes{0xFF, 0xFF, 0xFF, 0xFD, 0, 0, 0, 3}, Endian::bigEndian),
              (SRational{-3, 3}));
    // The byte is signed too, so 0xFF reads as -1 and not 255.
    EXPECT_EQ(decodeField<mf::gpsAltitudeRef>(Bytes{0xFF}, Endian::bigEndian), -1);
}

TEST(FieldDecodingTest, ArraysOfFixedAndAnyLength)
{
    // Three rationals of 8 bytes need exactly 24, so one byte less and one more both fail.
    EXPECT_EQ(errorOf([] { decodeField<mf::gpsLatitude>(Bytes(23), Endian::littleEndian); }),
              "Metadata array size mismatch.");
    EXPECT_EQ(errorOf([] { decodeField<mf::gpsLatitude>(Bytes(25), Endian::littleEndian); }),
              "Metadata array size mismatch.");
    Bytes lat(24, 0);
    lat[0] = 48;
    lat[4] = 1;
    const auto coordinate = decodeField<mf::gpsLatitude>(lat, Endian::littleEndian);
    ASSERT_EQ(coordinate.size(), 3u);
    EXPECT_EQ(coordinate[0], (URational{48, 1}));

    // Trailing bytes of a variable-length array are ignored.
    const auto iso = decodeField<mf::isoSpeedRatings>(Bytes{0, 100, 0, 200, 7}, Endian::bigEndian);
    // Five bytes hold two 16-bit numbers; the odd 7 is dropped.
    EXPECT_EQ(iso, (std::vector<std::uint16_t>{100, 200}));
    // The terminator stays in the decoded text; cutting it off is left to the caller.
    EXPECT_EQ(decodeField<mf::make>(Bytes{'A', 0}, Endian::bigEndian), std::string("A\0", 2));
}

TEST(FieldDecodingTest, FieldsPackTheirParts)
{
    EXPECT_EQ(metadataArrayLength(mf::transferFunction), 768);
    EXPECT_EQ(metadataRuntimeType(mf::gpsLatitude), MetadataRuntimeType::urationalArray);
    EXPECT_EQ(metadataFormatSize(ExifFormat::oecf), 0u);
    EXPECT_EQ(metadataFormatSize(ExifFormat::urational), 8u);

    EXPECT_EQ(metadataFieldName(mf::gpsLatitude), "gpsLatitude");
    EXPECT_EQ(metadataFieldName(MetadataField{1}), "");
    EXPECT_EQ(findMetadataField(MetadataGroup::exif, 0x829D), mf::fNumber);
    EXPECT_EQ(findMetadataField(MetadataGroup::makerNotesCanon, 0xC409), mf::canonShotSequenceNumber);
    // The tag number exists in the EXIF group, but the lookup goes by group and number together.
    EXPECT_EQ(findMetadataField(MetadataGroup::gps, 0x829D), std::nullopt);
    EXPECT_EQ(metadataGroupName(MetadataGroup::makerNotesCanon), "makerNotesCanon");
}

TEST(FieldDecodingTest, OrientationToReorientation)
{
    // Values outside 1 to 8, such as 0 and 9 here, leave the picture as it is.
    EXPECT_EQ(toReorientationMode(ExifOrientation{0}), ReorientationMode::keep);
    EXPECT_EQ(toReorientationMode(ExifOrientation::normal), ReorientationMode::keep);
    EXPECT_EQ(toReorientationMode(ExifOrientation{9}), ReorientationMode::keep);
    EXPECT_EQ(toReorientationMode(ExifOrientation::flip), ReorientationMode::transpose);
    EXPECT_EQ(toReorientationMode(ExifOrientation::rot90), ReorientationMode::rotate90CW);
    EXPECT_EQ(toReorientationMode(ExifOrientation::rot270), ReorientationMode::rotate90CCW);
}

} // namespace
} // namespace quillo
