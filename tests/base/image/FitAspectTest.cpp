/*
 * Checks which size an image takes when it is fitted into bounds, which sizes throw and which
 * modes end the process. The integer form goes through a table that shows its rounding, while the
 * floating-point form is compared exactly.
 */
#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/image/FitAspect.h"

namespace quillo {
namespace {

// Fractions are rounded up. Covering 256 x 256 with a 4000 x 3000 image scales by 256 / 3000, so
// the width of 341.33 becomes 342, and 1000 x 333 inside 100 x 100 gets a height of 33.3, which
// becomes 34.
TEST(FitAspectTest, RoundedSizes)
{
    struct Case {
        Vector2i image;
        FitMode mode;
        Vector2i bounds;
        Vector2i expected;
    };
    const Case cases[] = {
        {Vector2i(4000, 3000), FitMode::inside, Vector2i(256, 256), Vector2i(256, 192)},
        {Vector2i(4000, 3000), FitMode::outside, Vector2i(256, 256), Vector2i(342, 256)},
        {Vector2i(4000, 3000), FitMode::stretch, Vector2i(256, 256), Vector2i(256, 256)},
        {Vector2i(3000, 4000), FitMode::inside, Vector2i(256, 256), Vector2i(192, 256)},
        {Vector2i(3000, 4000), FitMode::outside, Vector2i(256, 256), Vector2i(256, 342)},
        {Vector2i(1000, 333), FitMode::inside, Vector2i(100, 100), Vector2i(100, 34)},
        {Vector2i(1000, 333), FitMode::outside, Vector2i(100, 100), Vector2i(301, 100)},
        {Vector2i(10, 10), FitMode::inside, Vector2i(0, 50), Vector2i(0, 0)},
        {Vector2i(30, 10), FitMode::inside, Vector2i(300, 50), Vector2i(150, 50)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fitAspectRounded(c.image, c.mode, c.bounds), c.expected)
            << toString(c.image) << " mode " << int(c.mode) << " into " << toString(c.bounds);
}

TEST(FitAspectTest, EqualProportionsGiveTheBounds)
{
    for (const FitMode mode : {FitMode::inside, FitMode::outside}) {
        EXPECT_EQ(fitAspect(Vector2d(1920, 1080), mode, Vector2d(640, 360)), Vector2d(640, 360));
        EXPECT_EQ(fitAspect(Vector2d(3, 7), mode, Vector2d(300, 700)), Vector2d(300, 700));
    }
}

TEST(FitAspectTest, SizesWithoutAreaAreRefused)
{
    // NaN compares false with every number, so a check written as size <= 0 would let it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Vector2d image : {Vector2d(0, 100), Vector2d(100, 0), Vector2d(-5, 10), Vector2d(nan, 10)})
        for (const FitMode mode : {FitMode::stretch, FitMode::inside, FitMode::outside})
            EXPECT_THROW(fitAspect(image, mode, Vector2d(256, 256)), std::invalid_argument) << toString(image);
    // EXPECT_THROW looks at the type alone, so comparing the message takes a try block, with
    // ADD_FAILURE for the case that nothing is thrown.
    try {
        fitAspectRounded(Vector2i(0, 300), FitMode::inside, Vector2i(256, 256));
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Cannot fit an image of size (0 300) into bounds.");
    }
}

TEST(FitAspectDeathTest, UnknownModesAreFatal)
{
    EXPECT_DEATH(fitAspect(Vector2d(10, 10), FitMode(3), Vector2d(5, 5)), "Unknown fit mode");
}

} // namespace
} // namespace quillo
