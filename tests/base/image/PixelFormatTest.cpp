/*
 * Checks how pixel format codes are put together from a component type and a channel layout, and
 * what the query functions derive from them. A table gives the expected size, channel count, alpha
 * flag and name for each chosen format. The death tests then feed in codes with one unusable part
 * to reach the separate error messages.
 */
#include <gtest/gtest.h>

#include "base/image/PixelFormat.h"

namespace quillo {
namespace {

TEST(PixelFormatTest, CodesCombineTypeAndLayout)
{
    // The low four hex digits are the layout and the digit above them the component type: 0x14321
    // is type 1 with layout 4321, and 0x10123 is the same type with layout 0123.
    EXPECT_EQ(static_cast<std::uint32_t>(PixelFormat::rgba32u), 0x14321u);
    EXPECT_EQ(static_cast<std::uint32_t>(PixelFormat::bgr24u), 0x10123u);
    EXPECT_EQ(static_cast<std::uint32_t>(PixelFormat::rgba128f), 0x74321u);
    EXPECT_EQ(makePixelFormat(ComponentType::float16, ComponentLayout::bgra), PixelFormat::bgra64f);
    EXPECT_EQ(componentType(PixelFormat::rgbaDXT5), ComponentType::dxt5);
    EXPECT_EQ(componentLayout(PixelFormat::rgbaDXT5), ComponentLayout::rgba);
}

TEST(PixelFormatTest, Queries)
{
    struct Case {
        PixelFormat format;
        unsigned size;
        unsigned count;
        bool alpha;
        const char* name;
    };
    // Sizes are in bytes per pixel: bgr48f has 3 channels of 2 bytes, so 6. Block-compressed
    // formats report 0, so a caller must not divide by the size unchecked.
    const Case cases[] = {
        {PixelFormat::invalid, 0, 0, false, "invalid"},
        {PixelFormat::luminance8u, 1, 1, false, "luminance8u"},
        {PixelFormat::alpha16f, 2, 1, true, "alpha16f"},
        {PixelFormat::r32f, 4, 1, false, "r32f"},
        {PixelFormat::rgb24u, 3, 3, false, "rgb24u"},
        {PixelFormat::bgr48f, 6, 3, false, "bgr48f"},
        {PixelFormat::rgb96f, 12, 3, false, "rgb96f"},
        {PixelFormat::bgra32u, 4, 4, true, "bgra32u"},
        {PixelFormat::rgba128i, 16, 4, true, "rgba128i"},
        {PixelFormat::rgb30u_a2u, 4, 4, true, "rgb30u_a2u"},
        {PixelFormat::rgbaDXT5, 0, 4, true, "rgbaDXT5"},
        {PixelFormat::rgbaDXT3, 0, 4, true, "rgbaDXT3"},
        // One code under two names.
        {PixelFormat::rgbaDXT1, 0, 3, false, "rgbDXT1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pixelSize(c.format), c.size);
        EXPECT_EQ(componentCount(c.format), c.count);
        EXPECT_EQ(hasAlpha(c.format), c.alpha);
        EXPECT_EQ(pixelFormatName(c.format), c.name);
    }
}

TEST(PixelFormatDeathTest, UnknownCodesAreFatal)
{
    // Here the type digit is valid and the layout is not; the next line has it the other way
    // round.
    EXPECT_DEATH(componentCount(static_cast<PixelFormat>(0x10777)), "Unknown component layout");
    EXPECT_DEATH(pixelSize(static_cast<PixelFormat>(0xB4321)), "Unknown component type");
    EXPECT_DEATH(pixelSize(makePixelFormat(ComponentType::uint10_2, ComponentLayout::rgb)), "four channels");
    EXPECT_DEATH(pixelFormatName(static_cast<PixelFormat>(0x14322)), "Unknown pixel format");
}

} // namespace
} // namespace quillo
