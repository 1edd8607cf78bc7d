// The vectorised 8-bit row converters against the per-component definition:
// scale by 255.99989318847656, values below 0 and NaN give 0, at or above 255
// give 255, others truncate; decoding is the byte times 1/255.
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "base/image/PixelCodec.h"

namespace quillo {
namespace {

// The plain scalar definition that the converters have to match on each byte.
std::uint8_t quantizeByte(float value)
{
    const float scaled = value * 255.99989318847656f;
    // Written as a negated comparison so that NaN, which fails every comparison, also ends up
    // here. Testing scaled < 0 would let it through to the cast.
    if (!(scaled >= 0.0f))
        return 0;
    // Must come before the cast, because converting a float outside the range of the integer type
    // is undefined. Infinity and 1e30 stop here.
    if (scaled >= 255.0f)
        return 255;
    return static_cast<std::uint8_t>(scaled);
}

struct Layout {
    PixelFormat format;
    int channels;
    // Three-channel layouts fill the fourth entry with -1. It is not used as an index, since the
    // loops stop at channels.
    int order[4]; // colour component stored at each byte
};

const Layout layouts[] = {
    {PixelFormat::rgb24u, 3, {0, 1, 2, -1}},
    {PixelFormat::bgr24u, 3, {2, 1, 0, -1}},
    {PixelFormat::rgba32u, 4, {0, 1, 2, 3}},
    {PixelFormat::bgra32u, 4, {2, 1, 0, 3}},
};

std::vector<float> awkwardValues()
{
    std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 254.5f / 255.99989318847656f,
                                 std::nextafter(1.0f, 0.0f), std::nextafter(1.0f, 2.0f), 1e30f, -1e30f,
                                 std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::denorm_min()};
    // For each byte value this adds i / 255, the float just below the point where the quantised
    // result steps up to i, and that point itself. An error of one unit in the last place shows up
    // there.
    for (int i = 0; i < 256; ++i) {
        values.push_back(i / 255.0f);
        values.push_back(std::nextafter(i / 255.99989318847656f, 0.0f));
        values.push_back(i / 255.99989318847656f);
    }
    std::mt19937 random(11);
    for (int i = 0; i < 2000; ++i)
        values.push_back(std::uniform_real_distribution<float>(-0.1f, 1.1f)(random));
    return values;
}

TEST(ByteCodec, EncodesEveryComponentAsDefined)
{
    const std::vector<float> values = awkwardValues();
    for (const Layout& layout : layouts) {
        // Odd pixel counts end on the partial last pixel.
        for (std::size_t count : {std::size_t(1), std::size_t(7), values.size() / 4}) {
            std::vector<RGBColor> colours(count);
            // The four components start 13 entries apart, so a pixel mixes unrelated values: pixel
            // 0 takes entries 0, 13, 26 and 39. The modulo keeps the index inside the list.
            for (std::size_t i = 0; i < count; ++i)
                for (int c = 0; c < 4; ++c)
                    colours[i].s[c] = values[(i * 4 + c * 13) % values.size()];
            // The extra byte at the end is a guard. The span passed to encode leaves it out, so
            // 0xA5 must still be there afterwards.
            std::vector<std::uint8_t> bytes(count * layout.channels + 1, 0xA5);
            encode(layout.format, std::span(bytes.data(), count * layout.channels), colours);
            for (std::size_t i = 0; i < count; ++i)
                for (int k = 0; k < layout.channels; ++k)
                    ASSERT_EQ(bytes[i * layout.channels + k], quantizeByte(colours[i].s[layout.order[k]]))
                        << pixelFormatName(layout.format) << " pixel " << i << " byte " << k;
            EXPECT_EQ(bytes.back(), 0xA5) << "wrote past the row";
        }
    }
}

TEST(ByteCodec, DecodesEveryByteAsDefined)
{
    for (const Layout& layout : layouts) {
        const std::size_t count = 257;
        std::vector<std::uint8_t> bytes(count * layout.channels);
        // The cast keeps the low eight bits: i = 100 gives 700 + 33 = 733, stored as 221. Adding i
        // / 3 breaks up the regular step of 7.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 3);
        std::vector<RGBColor> colours(count);
        decode(layout.format, colours, bytes);
        for (std::size_t i = 0; i < count; ++i) {
            // Alpha starts at 1 and keeps that value for three-channel formats, which have no byte
            // mapped to component 3.
            RGBColor expected(0, 0, 0, 1);
            // Multiplying by 1/255 can differ from dividing by 255 in the last bit, and the
            // comparison is exact, so the form matters.
            for (int k = 0; k < layout.channels; ++k)
                expected.s[layout.order[k]] = static_cast<float>(bytes[i * layout.channels + k]) * (1.0f / 255.0f);
            ASSERT_EQ(colours[i], expected) << pixelFormatName(layout.format) << " pixel " << i;
        }
    }
}

} // namespace
} // namespace quillo
