/*
 * Fixes the edge behaviour of the scalar helpers: how halves round, what happens outside the
 * integer range, and how clamp, lerp and arrayMAD treat awkward arguments.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "base/math/Scalar.h"

namespace quillo {
namespace {

TEST(ScalarTest, RoundingToInt)
{
    EXPECT_EQ(roundToInt(0.5), 1);
    // Halves go away from zero, so -0.5 gives -1 here and 2.5 gives 3 below, where rounding to
    // even would give 0 and 2.
    EXPECT_EQ(roundToInt(-0.5), -1);
    EXPECT_EQ(roundToInt(1.49999), 1);
    EXPECT_EQ(roundToInt(2.5f), 3);
    EXPECT_EQ(roundToInt(-2.5f), -3);
    // This is the largest double below 0.5. Adding 0.5 and flooring would give 1, because the sum
    // itself rounds up to 1.0.
    EXPECT_EQ(roundToInt(0.49999999999999994), 0);
    EXPECT_EQ(floorToInt(-0.5), -1);
    EXPECT_EQ(floorToInt(-0.5f), -1);
    EXPECT_EQ(ceilToInt(-0.5), 0);
    EXPECT_EQ(ceilToInt(1.25), 2);
}

TEST(ScalarTest, RoundingOutsideTheIntRangeSaturates)
{
    EXPECT_EQ(roundToInt(1e20), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(floorToInt(-1e20), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(roundToInt(std::nan("")), 0);
}

TEST(ScalarTest, ClampOfIntegers)
{
    struct Case {
        int v, lo, hi, expected;
    };
    const Case cases[] = {
        {5, 10, 20, 10}, {25, 10, 20, 20}, {15, 10, 20, 15}, {10, 10, 20, 10}, {20, 10, 20, 20},
        // lo above hi: below lo gives lo, anything else hi
        {5, 20, 10, 20}, {15, 20, 10, 20}, {20, 20, 10, 10}, {25, 20, 10, 10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clamp(c.v, c.lo, c.hi), c.expected) << c.v << " in " << c.lo << ".." << c.hi;
}

TEST(ScalarTest, ClampOfFloatToIntegerBoundsStaysInsideTheBoundType)
{
    EXPECT_EQ(clamp(300.0f, std::uint8_t{0}, std::uint8_t{255}), 255.0f);
    EXPECT_EQ(clamp(-3.0f, std::uint16_t{0}, std::uint16_t{65535}), 0.0f);
    // The upper bound 4294967295 has no exact float and would round up to 2^32, which no longer
    // fits the type, so the result must be the next float down.
    const float high = clamp(1e20f, std::uint32_t{0}, std::numeric_limits<std::uint32_t>::max());
    EXPECT_LE(static_cast<double>(high), 4294967295.0);
    EXPECT_EQ(static_cast<std::uint32_t>(high), 4294967040u); // largest float below 2^32
    const float low = clamp(-1e20f, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(low, -2147483648.0f);
    EXPECT_TRUE(std::isnan(clamp(std::nanf(""), std::uint8_t{0}, std::uint8_t{255})));
}

TEST(ScalarTest, Lerp)
{
    EXPECT_FLOAT_EQ(lerp(0.25f, 2.0f, 6.0f), 3.0f);
    EXPECT_FLOAT_EQ(lerp(0.0f, 2.0f, 6.0f), 2.0f);
    EXPECT_FLOAT_EQ(lerp(1.0f, 2.0f, 6.0f), 6.0f);
}

TEST(ScalarTest, ArrayMADAddsScaledSource)
{
    std::vector<float> dst{1, 2, 3};
    const std::vector<float> src{1, 1, 2, 100};
    arrayMAD(dst, src, 0.5f);
    // The length of dst decides how far the loop goes: 3 + 0.5 * 2 = 4, and the fourth source
    // element, 100, is ignored.
    EXPECT_EQ(dst, (std::vector<float>{1.5f, 2.5f, 4.0f}));
}

TEST(ScalarDeathTest, ArrayMADWithShorterSourceIsAnInternalError)
{
    std::vector<float> dst{1, 2, 3};
    const std::vector<float> src{1, 1};
    EXPECT_DEATH(arrayMAD(dst, src, 1.0f), "arrayMAD");
}

} // namespace
} // namespace quillo
