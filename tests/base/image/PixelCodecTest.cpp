/*
 * Checks the conversion between packed pixel bytes and RGBColor values in both directions. Small
 * helpers build byte arrays from typed values and convert one pixel at a time for the tables of
 * cases, while the round-trip tests push whole value ranges through decode and then encode. The
 * expected numbers pin down channel order, defaults for absent channels, scaling, truncation and
 * clamping. The last tests cover the row functions, which take pointers and a pixel count, and the
 * fatal errors for unsuitable formats and lengths.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "base/image/PixelCodec.h"
#include "base/math/Float16.h"

namespace quillo {
namespace {

// Copies the values as they lie in memory, so multi-byte components appear in the byte order of
// the machine running the test.
template <class T>
std::vector<std::uint8_t> bytesOf(std::initializer_list<T> values)
{
    std::vector<std::uint8_t> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
}

template <class T>
std::vector<T> valuesOf(const std::vector<std::uint8_t>& bytes)
{
    std::vector<T> values(bytes.size() / sizeof(T));
    std::memcpy(values.data(), bytes.data(), bytes.size());
    return values;
}

RGBColor decodeOne(PixelFormat format, const std::vector<std::uint8_t>& bytes)
{
    RGBColor color;
    decode(format, {&color, 1}, bytes);
    return color;
}

// The buffer is sized from the format because encode treats a length that does not match the
// number of colors as fatal.
std::vector<std::uint8_t> encodeOne(PixelFormat format, const RGBColor& color)
{
    std::vector<std::uint8_t> bytes(pixelSize(format));
    encode(format, bytes, {&color, 1});
    return bytes;
}

TEST(PixelCodecTest, DecodesByLayout)
{
    const float f = 1.0f / 255.0f;
    struct Case {
        PixelFormat format;
        std::vector<std::uint8_t> bytes;
        RGBColor expected;
    };
    // Absent color channels decode to 0 and absent alpha to 1, but luminance fills red, green and
    // blue alike, and an alpha format gives white with that alpha. For signed 32-bit components
    // the minimum maps to -1, 1 << 30 to 0.5 and the maximum to 1. Half-float inputs are given by
    // their raw bits.
    const Case cases[] = {
        {PixelFormat::luminance8u, {0}, {0, 0, 0, 1}},
        {PixelFormat::luminance8u, {255}, {1, 1, 1, 1}},
        {PixelFormat::alpha8u, {0}, {1, 1, 1, 0}},
        {PixelFormat::bgra32u, {10, 20, 30, 40}, {30 * f, 20 * f, 10 * f, 40 * f}},
        {PixelFormat::rgba32u, {10, 20, 30, 40}, {10 * f, 20 * f, 30 * f, 40 * f}},
        {PixelFormat::rgb24u, {10, 20, 30}, {10 * f, 20 * f, 30 * f, 1}},
        {PixelFormat::bgr24u, {10, 20, 30}, {30 * f, 20 * f, 10 * f, 1}},
        {PixelFormat::r16f, bytesOf<std::uint16_t>({float16(0.25f).num}), {0.25f, 0, 0, 1}},
        {PixelFormat::bgr48f, bytesOf<std::uint16_t>({float16(0.5f).num, float16(-2.0f).num, float16(3.0f).num}), {3.0f, -2.0f, 0.5f, 1}},
        {PixelFormat::luminance16u, bytesOf<std::uint16_t>({65535}), {1, 1, 1, 1}},
        {PixelFormat::rgba128i, bytesOf<std::int32_t>({std::numeric_limits<std::int32_t>::min(), 2147483647, 0, 1 << 30}), {-1, 1, 0, 0.5f}},
        {PixelFormat::luminance32u, bytesOf<std::uint32_t>({4294967295u}), {1, 1, 1, 1}},
        {PixelFormat::alpha32f, bytesOf<float>({0.75f}), {1, 1, 1, 0.75f}},
        {PixelFormat::bgra128f, bytesOf<float>({1, 2, 3, 4}), {3, 2, 1, 4}},
        {PixelFormat::rgba128f, bytesOf<float>({1, 2, -3, 40}), {1, 2, -3, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(pixelFormatName(c.format));
        EXPECT_EQ(decodeOne(c.format, c.bytes), c.expected);
    }
}

TEST(PixelCodecTest, EncodesByTruncationAndClamping)
{
    struct Case {
        PixelFormat format;
        RGBColor color;
        std::vector<std::uint8_t> expected;
    };
    const float f = 1.0f / 255.0f;
    // Eight-bit output truncates: 0.5 * 255 = 127.5 gives 127. The luminance of pure red, green
    // and blue is 76, 151 and 28, which add up to 255, and alpha has no influence on it. In the
    // wider integer formats 0.5 lands on the exact power of two, such as 32768, and 1.0 is clamped
    // to the largest value. Float formats keep negative values and those above 1; 70000 is too
    // large for a half float and becomes 0x7C00, its infinity.
    const Case cases[] = {
        {PixelFormat::rgba32u, {0.5f, 1.0f, -0.2f, 2.0f}, {127, 255, 0, 255}},
        {PixelFormat::bgra32u, {30 * f, 20 * f, 10 * f, 40 * f}, {10, 20, 30, 40}},
        {PixelFormat::rgb24u, {0.1f, 0.2f, 0.3f, 0.0f}, {25, 51, 76}},
        {PixelFormat::luminance8u, {1, 0, 0, 1}, {76}},
        {PixelFormat::luminance8u, {0, 1, 0, 1}, {151}},
        {PixelFormat::luminance8u, {0, 0, 1, 1}, {28}},
        {PixelFormat::luminance8u, {1, 1, 1, 0}, {255}},
        {PixelFormat::luminance8u, {0.5f, 0.5f, 0.5f, 1}, {127}},
        {PixelFormat::alpha8u, {0, 0, 0, 0.5f}, {127}},
        {PixelFormat::luminance16u, {1, 0, 0, 1}, bytesOf<std::uint16_t>({19660})},
        {PixelFormat::luminance16u, {1, 1, 1, 1}, bytesOf<std::uint16_t>({65535})},
        {PixelFormat::rgba64u, {0.5f, 1.0f, 7.0f, -1.0f}, bytesOf<std::uint16_t>({32768, 65535, 65535, 0})},
        {PixelFormat::rgba128i, {1.0f, -1.0f, 0.5f, -5.0f},
         bytesOf<std::int32_t>({2147483647, std::numeric_limits<std::int32_t>::min(), 1 << 30, std::numeric_limits<std::int32_t>::min()})},
        {PixelFormat::rgba128u, {1.0f, 0.5f, -1.0f, 2.0f}, bytesOf<std::uint32_t>({4294967295u, 2147483648u, 0, 4294967295u})},
        {PixelFormat::rgba64f, {3.5f, -1.0f, 70000.0f, 0.5f},
         bytesOf<std::uint16_t>({float16(3.5f).num, float16(-1.0f).num, 0x7C00, float16(0.5f).num})},
        {PixelFormat::r32f, {-7.0f, 1, 1, 1}, bytesOf<float>({-7.0f})},
        {PixelFormat::bgr96f, {1, 2, 3, 4}, bytesOf<float>({3, 2, 1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(pixelFormatName(c.format));
        EXPECT_EQ(encodeOne(c.format, c.color), c.expected);
    }
}

TEST(PixelCodecTest, EveryEightBitValueSurvivesARoundTrip)
{
    std::vector<std::uint8_t> bytes(256);
    for (int i = 0; i < 256; ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    // Four bytes make a pixel, so 64 colors take in the 256 byte values once. Because encoding
    // truncates, a product even slightly below its integer would come back one lower.
    std::vector<RGBColor> colors(64);
    decode(PixelFormat::rgba32u, colors, bytes);
    std::vector<std::uint8_t> back(256);
    encode(PixelFormat::rgba32u, back, colors);
    EXPECT_EQ(back, bytes);
}

TEST(PixelCodecTest, SixteenBitValuesNearTheTopComeBackOneHigher)
{
    std::vector<std::uint16_t> values(65536);
    for (int i = 0; i < 65536; ++i)
        values[i] = static_cast<std::uint16_t>(i);
    const std::span<std::uint8_t> bytes{reinterpret_cast<std::uint8_t*>(values.data()), values.size() * 2};
    std::vector<RGBColor> colors(values.size() / 4);
    decode(PixelFormat::rgba64u, colors, bytes);
    std::vector<std::uint16_t> back(values.size());
    encode(PixelFormat::rgba64u, {reinterpret_cast<std::uint8_t*>(back.data()), back.size() * 2}, colors);
    for (int i = 0; i < 65536; ++i) {
        // The numbers fit a division by 65535 on decoding and a factor of 65536 on encoding, which
        // turn i into i + i / 65535. Floats in this range are 1/256 apart, so from 65408 on the
        // sum rounds up to i + 1. The top value 65535 has no higher neighbor and is clamped to
        // itself.
        const int expected = i >= 65408 && i <= 65534 ? i + 1 : i;
        ASSERT_EQ(back[i], expected) << "value " << i;
    }
}

TEST(PixelCodecTest, EveryHalfFloatDecodesExactly)
{
    std::vector<std::uint16_t> halves(65536);
    for (unsigned i = 0; i < 65536; ++i)
        halves[i] = static_cast<std::uint16_t>(i);
    std::vector<RGBColor> colors(halves.size());
    decode(PixelFormat::luminance16f, colors, {reinterpret_cast<const std::uint8_t*>(halves.data()), halves.size() * 2});
    for (unsigned i = 0; i < 65536; ++i) {
        const float expected = float16::fromBits(static_cast<std::uint16_t>(i)).toFloat();
        // Compares bits, not values: the 65536 patterns include NaNs, which are unequal even to
        // themselves, and a negative zero, which would compare equal to a positive one.
        ASSERT_EQ(std::memcmp(&colors[i].s[0], &expected, 4), 0) << "half bits " << i;
    }
    std::vector<std::uint16_t> back(halves.size());
    // The color channels are 0 and alpha is 0.1, so a match shows that the alpha channel was the
    // one written.
    encode(PixelFormat::alpha16f, {reinterpret_cast<std::uint8_t*>(back.data()), back.size() * 2},
           std::vector<RGBColor>(colors.size(), RGBColor(0, 0, 0, 0.1f)));
    EXPECT_EQ(back[0], float16(0.1f).num);
}

TEST(PixelCodecTest, WideIntegersKeep24SignificantBits)
{
    // A float has 24 significant bits. 123456789 lies between 2^26 and 2^27, where floats are 8
    // apart, so it becomes 123456792. The maximum rounds up to 2^31 and is clamped back on
    // encoding. The minimum is written as a subtraction because 2147483648 does not fit an int.
    const std::vector<std::int32_t> values = {-(1 << 24), 1 << 24, 123456789, -2147483647 - 1, 2147483647};
    std::vector<RGBColor> colors(values.size());
    decode(PixelFormat::luminance32i, colors, {reinterpret_cast<const std::uint8_t*>(values.data()), values.size() * 4});
    // One luminance value becomes a pixel of four components, hence four times the room; the check
    // reads the red one at i * 4.
    std::vector<std::int32_t> rgba(values.size() * 4);
    encode(PixelFormat::rgba128i, {reinterpret_cast<std::uint8_t*>(rgba.data()), rgba.size() * 4}, colors);
    const std::vector<std::int32_t> expected = {-(1 << 24), 1 << 24, 123456792, -2147483647 - 1, 2147483647};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(rgba[i * 4], expected[i]) << i;
}

TEST(PixelCodecTest, RowConvertersMatchTheSpanForms)
{
    const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5, 6};
    std::vector<RGBColor> a(2), b(2);
    decode(PixelFormat::bgr24u, a, bytes);
    // The last argument counts pixels, not bytes: six bytes of a three-byte format are 2 pixels.
    rowDecoder(PixelFormat::bgr24u)(b.data(), bytes.data(), 2);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(hasPixelCodec(PixelFormat::luminance32u));
    // A format can have a known pixel size and still no codec, as this packed one does.
    EXPECT_FALSE(hasPixelCodec(PixelFormat::rgb30u_a2u));
    EXPECT_FALSE(hasPixelCodec(PixelFormat::rgbaDXT1));
    EXPECT_FALSE(hasPixelCodec(PixelFormat::invalid));
}

TEST(PixelCodecDeathTest, FormatsWithoutCodecAndWrongLengthsAreFatal)
{
    std::vector<std::uint8_t> bytes(4);
    std::vector<RGBColor> colors(1);
    // Four bytes are the right length for one rgb30u_a2u pixel, so the format alone is at fault
    // here. The expected texts are regular expressions, which is why the final period is escaped.
    EXPECT_DEATH(decode(PixelFormat::rgb30u_a2u, colors, bytes), "Decoding invalid or compressed pixel format\\.");
    EXPECT_DEATH(encode(PixelFormat::rgb30u_a2u, bytes, colors), "Encoding invalid or compressed pixel format\\.");
    EXPECT_DEATH(decode(PixelFormat::rgbaDXT5, colors, bytes), "Decoding invalid or compressed pixel format\\.");
    EXPECT_DEATH(encode(PixelFormat::invalid, bytes, colors), "Encoding invalid or compressed pixel format\\.");
    // One rgb24u pixel takes three bytes, so a buffer of four is refused although it would be
    // large enough.
    EXPECT_DEATH(decode(PixelFormat::rgb24u, colors, bytes), "does not match");
    EXPECT_DEATH(encode(PixelFormat::rgb24u, bytes, colors), "does not match");
}

} // namespace
} // namespace quillo
