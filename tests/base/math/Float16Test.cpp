#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "base/math/Float16.h"

namespace quillo {
namespace {

TEST(Float16Test, FromFloat)
{
    struct Case {
        float value;
        std::uint16_t bits;
    };
    const Case cases[] = {
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {0.1f, 0x2E66},
        {65504.0f, 0x7BFF},
        {65519.0f, 0x7BFF},
        {65520.0f, 0x7C00},
        {1e10f, 0x7C00},
        {-1e10f, 0xFC00},
        {std::ldexp(1.0f, -24), 0x0001},         // smallest subnormal
        {std::ldexp(1.5f, -25), 0x0000},         // below 2^-24: not rounded up
        {std::ldexp(1.5f, -24), 0x0002},         // tie to even
        {std::ldexp(2.5f, -24), 0x0002},         // tie to even, downwards
        {3.0e-5f, 0x01F7},
        {std::ldexp(1.0f, -14), 0x0400},         // smallest normal
        {std::ldexp(1023.75f, -24), 0x0400},     // subnormal rounding up into the normals
        {1.0f + std::ldexp(1.0f, -11), 0x3C00},  // tie to even, downwards
        {1.0f + std::ldexp(3.0f, -11), 0x3C02},  // tie to even, upwards
        {std::ldexp(1.0f, -140), 0x0000},        // float subnormal
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {std::numeric_limits<float>::infinity(), 0x7C00},
        {-std::numeric_limits<float>::infinity(), 0xFC00},
        {std::bit_cast<float>(0x7FC00000u), 0x7E00},
        {std::bit_cast<float>(0xFFC00001u), 0xFE00},
        // a NaN whose payload is only in the dropped bits stays a NaN
        {std::bit_cast<float>(0x7F800001u), 0x7E00},
    };
    for (const Case& c : cases)
        EXPECT_EQ(float16(c.value).num, c.bits) << std::hexfloat << c.value;
}

TEST(Float16Test, ToFloat)
{
    EXPECT_EQ(float16::fromBits(0x3C00).toFloat(), 1.0f);
    EXPECT_EQ(float16::fromBits(0x0001).toFloat(), std::ldexp(1.0f, -24));
    EXPECT_EQ(float16::fromBits(0x03FF).toDouble(), std::ldexp(1023.0, -24));
    EXPECT_EQ(float16::fromBits(0x7BFF).toDouble(), 65504.0);
    EXPECT_EQ(float16::fromBits(0xFC00).toFloat(), -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::signbit(float16::fromBits(0x8000).toFloat()));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(float16::fromBits(0x7E01).toFloat()), 0x7FC02000u);
    // A signalling NaN keeps its payload, also as double.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(float16::fromBits(0x7C01).toFloat()), 0x7F802000u);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(float16::fromBits(0xFC01).toDouble()), 0xFFF0040000000000ull);
}

TEST(Float16Test, EveryHalfValueSurvivesARoundTrip)
{
    for (std::uint32_t bits = 0; bits <= 0xFFFF; ++bits) {
        const auto half = float16::fromBits(static_cast<std::uint16_t>(bits));
        ASSERT_EQ(float16(half.toFloat()).num, bits);
        const double widened = half.toDouble();
        ASSERT_TRUE(std::isnan(widened) ? std::isnan(half.toFloat()) : widened == half.toFloat());
    }
}

TEST(Float16Test, Assignment)
{
    float16 h;
    h = 1.0f;
    EXPECT_EQ(h.num, 0x3C00);
    float16 copy;
    copy = h;
    EXPECT_EQ(copy.num, 0x3C00);
    EXPECT_EQ(static_cast<float>(copy), 1.0f);
}

} // namespace
} // namespace quillo
