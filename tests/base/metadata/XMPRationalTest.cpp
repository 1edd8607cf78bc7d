/*
 * Checks three small value types: reducing rationals in place, packing a metadata field's parts
 * into 64 bits, and comparing field definitions. The tests share no state, so each can be read and
 * changed by itself.
 */
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "base/metadata/MetadataField.h"
#include "base/metadata/XMPFieldDefinition.h"
#include "base/metadata/XMPRational.h"

namespace quillo {
namespace {

TEST(XMPRationalTest, Reduce)
{
    struct Case {
        XMPRational in;
        XMPRational out;
    };
    // Reducing divides by the common factor and moves the sign to the numerator: 6/-4 becomes
    // -3/2. A zero on either side leaves the pair untouched, so 0/5 does not become 0/1.
    const Case cases[] = {
        {{0, 5}, {0, 5}},   {{5, 0}, {5, 0}},  {{6, -4}, {-3, 2}}, {{-6, -4}, {3, 2}},
        {{-6, 4}, {-3, 2}}, {{10, 20}, {1, 2}}, {{7, 3}, {7, 3}},
    };
    for (const Case& c : cases) {
        XMPRational r = c.in;
        r.reduce();
        EXPECT_EQ(r, c.out) << c.in.num << "/" << c.in.denom;
    }
}

// The magnitude of the smallest value, 2^63, does not fit in a signed 64-bit integer, so taking an
// absolute value before dividing would overflow. The expected result is -2^62 over 1.
TEST(XMPRationalTest, ReduceOfTheSmallestInt64DoesNotOverflow)
{
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    XMPRational r{min, 2};
    r.reduce();
    EXPECT_EQ(r, (XMPRational{min / 2, 1}));
}

TEST(MetadataFieldTest, PacksItsParts)
{
    const MetadataField imageWidth =
        makeField(MetadataGroup::tiff, ExifFormat::uint32, 1, 0x0100, MetadataRuntimeType::uint_);
    // Pins the exact bit layout, with the tag 0x0100 in the low 16 bits. The getters below must
    // recover each part given to makeField.
    EXPECT_EQ(static_cast<std::uint64_t>(imageWidth), 0x0440000500010100ull);
    EXPECT_EQ(metadataGroup(imageWidth), MetadataGroup::tiff);
    EXPECT_EQ(metadataFormat(imageWidth), ExifFormat::uint32);
    EXPECT_EQ(metadataRuntimeType(imageWidth), MetadataRuntimeType::uint_);
    EXPECT_EQ(metadataArrayLength(imageWidth), 1);
    EXPECT_EQ(metadataTag(imageWidth), 0x0100);
    EXPECT_EQ(metadataTag(metadata_fields::iptcUrgency), 0x020A);
    EXPECT_EQ(metadataGroup(metadata_fields::rating), MetadataGroup::exif);
}

TEST(XMPFieldDefinitionTest, EqualityComparesKeyKindAndFields)
{
    static constexpr MetadataField fields[] = {metadata_fields::fNumber};
    // Has the same length as the first array, so the definitions differ only if the contents are
    // compared.
    static constexpr MetadataField other[] = {metadata_fields::focalLength};
    const XMPFieldDefinition a{"exif:FNumber", XMPValueTypes::rational, fields};
    EXPECT_EQ(a, (XMPFieldDefinition{"exif:FNumber", XMPValueTypes::rational, fields}));
    EXPECT_NE(a, (XMPFieldDefinition{"exif:FNumber", XMPValueTypes::rational, other}));
    EXPECT_NE(a, (XMPFieldDefinition{"exif:FNumber", XMPValueTypes::real_, fields}));
    EXPECT_NE(a, (XMPFieldDefinition{"exif:FNumber", XMPValueTypes::rational, {}}));
}

} // namespace
} // namespace quillo
