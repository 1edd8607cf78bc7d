/*
 * Checks RGBColor's arithmetic, accessors, equality, hashing and text form, with alpha treated
 * like the other three components.
 */
#include <cmath>
#include <unordered_set>

#include <gtest/gtest.h>

#include "base/math/RGBColor.h"

namespace quillo {
namespace {

TEST(RGBColorTest, ArithmeticAndAccessors)
{
    const RGBColor c{0.5f, 0.25f, 1.0f, 1.0f};
    EXPECT_EQ(c * 2.0f, (RGBColor{1.0f, 0.5f, 2.0f, 2.0f}));
    // black carries alpha 1, so the sum has alpha 2: addition does not clamp.
    EXPECT_EQ(c + RGBColor::black, (RGBColor{0.5f, 0.25f, 1.0f, 2.0f}));
    EXPECT_EQ(-c, (RGBColor{-0.5f, -0.25f, -1.0f, -1.0f}));
    EXPECT_EQ(c.rgb(), (Vector3f{0.5f, 0.25f, 1.0f}));
    EXPECT_EQ(RGBColor::yellow.rgba(), (Vector4f{1, 1, 0, 1}));
    EXPECT_FLOAT_EQ(RGBColor::white.luminance(), 1.0f);
    EXPECT_FLOAT_EQ(RGBColor::white.srgbLuminance(), 1.0f);
}

TEST(RGBColorTest, EqualityIsIEEE)
{
    EXPECT_EQ((RGBColor{-0.0f, 0, 0, 0}), RGBColor::zero);
    // Negative zero equals zero, so both must hash alike; hashing the raw bits would break
    // unordered containers.
    EXPECT_EQ(std::hash<RGBColor>{}(RGBColor{-0.0f, 0, 0, 0}), std::hash<RGBColor>{}(RGBColor::zero));
    const RGBColor nan{std::nanf(""), 0, 0, 0};
    EXPECT_NE(nan, nan);
}

TEST(RGBColorTest, TextForm)
{
    EXPECT_EQ(toString(RGBColor{1, 0.5f, 0, 1}), "rgba(1 0.5 0 1)");
}

} // namespace
} // namespace quillo
