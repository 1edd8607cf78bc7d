/*
 * Checks bilinear and trilinear scaling against slower calculations that are easy to verify by
 * hand. Source images come either from a seeded generator or from a short list of floats. The
 * reference kernel works out target pixels one at a time, and its result is encoded in the
 * target's format so that the comparison can be made on raw bytes. Trilinear scaling is then
 * checked as a chain of bilinear steps, first through the list of step sizes and then through the
 * pixels. The last tests cover unchanged sizes, several sizes served from one chain, and sizes
 * that must be refused.
 */
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "base/image/BilinearScaling.h"
#include "base/math/Scalar.h"

namespace quillo {
namespace {

// The generator is seeded by the caller and drawn from in a fixed order, row by row and component
// by component, so the same arguments give the same image on each run. Values are drawn as floats
// from 0 to 1, and encodeScanline converts them to the requested format.
CountedRef<ImageBuffer> randomImage(Vector2i size, PixelFormat format, unsigned seed)
{
    auto image = CountedRef<ImageBuffer>::create(size, format);
    std::mt19937 random(seed);
    std::vector<RGBColor> row(static_cast<std::size_t>(size.x()));
    for (int y = 0; y < size.y(); ++y) {
        for (auto& c : row)
            for (auto& v : c.s)
                v = std::uniform_real_distribution<float>(0, 1)(random);
        image->encodeScanline(Vector1i(y), row);
    }
    return image;
}

// Copies the raw 32-bit floats into a one-row image without passing through a codec, so tests can
// compare results with exact values.
CountedRef<ImageBuffer> floatRow(std::vector<float> values)
{
    auto image = CountedRef<ImageBuffer>::create(int(values.size()), 1, PixelFormat::luminance32f);
    std::memcpy(image->getScanline(0).data(), values.data(), values.size() * 4);
    return image;
}

// Compares stored bytes rather than decoded colours, so a difference in the last bit counts. Size
// and format are compared first because equal bytes mean nothing if the layouts differ.
bool samePixels(const ImageBuffer& a, const ImageBuffer& b)
{
    if (a.size() != b.size() || a.pixelFormat() != b.pixelFormat())
        return false;
    for (int y = 0; y < a.height(); ++y) {
        const auto ra = a.getScanline(y);
        const auto rb = b.getScanline(y);
        if (!std::equal(ra.begin(), ra.end(), rb.begin(), rb.end()))
            return false;
    }
    return true;
}

// The kernel pixel by pixel, each neighbour read through getPixel.
RGBColor samplePixel(const ImageBuffer& source, Vector2f scale, int x, int y)
{
    // Pixel centres lie at half coordinates, so 0.5 is added before scaling and taken off
    // afterwards. Going from 4 to 8 pixels the scale is 0.5, and target pixel 0 lands at 0.5 * 0.5
    // - 0.5 = -0.25 in the source.
    const float px = (static_cast<float>(x) + 0.5f) * scale.x() - 0.5f;
    const float py = (static_cast<float>(y) + 0.5f) * scale.y() - 0.5f;
    // floor is needed because positions can be negative. It turns -0.25 into base -1 and fraction
    // 0.75, while a plain cast would give base 0 and a negative fraction.
    const float bx = std::floor(px), by = std::floor(py);
    const float fx = px - bx, fy = py - by;
    const int ix = roundToInt(bx), iy = roundToInt(by);
    // Neighbours outside the image repeat the edge pixel. For base -1 both -1 and 0 read column 0,
    // so the fraction has no effect there.
    const auto at = [&](int sx, int sy) {
        return source.getPixel(std::clamp(sx, 0, source.width() - 1), std::clamp(sy, 0, source.height() - 1));
    };
    const RGBColor c00 = at(ix, iy), c01 = at(ix + 1, iy), c10 = at(ix, iy + 1), c11 = at(ix + 1, iy + 1);
    RGBColor result;
    for (int c = 0; c < 4; ++c) {
        // The form and order of these float operations matter, because the results are compared
        // bit for bit. Mixing columns first, or using a * (1 - f) + b * f, can round differently.
        const float top = c00.s[c] + (c01.s[c] - c00.s[c]) * fx;
        const float bottom = c10.s[c] + (c11.s[c] - c10.s[c]) * fx;
        result.s[c] = top + (bottom - top) * fy;
    }
    return result;
}

// The expected rows go through the same encodeScanline conversion as ordinary image data, so
// formats that are not float are compared after their own quantisation.
TEST(BilinearScalingTest, MatchesThePixelByPixelKernelExactly)
{
    struct Case {
        PixelFormat format;
        Vector2i from;
        Vector2i to;
    };
    const Case cases[] = {
        {PixelFormat::rgba128f, Vector2i(17, 11), Vector2i(5, 7)},
        {PixelFormat::rgba128f, Vector2i(5, 3), Vector2i(13, 10)},
        {PixelFormat::bgr48f, Vector2i(31, 9), Vector2i(15, 4)},
        {PixelFormat::rgb24u, Vector2i(40, 30), Vector2i(13, 29)},
        {PixelFormat::luminance16u, Vector2i(9, 9), Vector2i(4, 4)},
        // 8-bit formats scaled by their components: the same bytes, also
        // for odd and one-pixel sizes and rows shorter than a vector.
        {PixelFormat::bgr24u, Vector2i(45, 30), Vector2i(31, 21)},
        {PixelFormat::bgr24u, Vector2i(38, 26), Vector2i(19, 13)},
        {PixelFormat::bgr24u, Vector2i(7, 3), Vector2i(5, 2)},
        {PixelFormat::bgr24u, Vector2i(17, 1), Vector2i(6, 1)},
        {PixelFormat::bgr24u, Vector2i(5, 5), Vector2i(1, 1)},
        {PixelFormat::rgb24u, Vector2i(1, 1), Vector2i(3, 2)},
        {PixelFormat::rgb24u, Vector2i(1, 12), Vector2i(1, 5)},
        {PixelFormat::rgba32u, Vector2i(9, 7), Vector2i(20, 15)},
        {PixelFormat::bgra32u, Vector2i(33, 18), Vector2i(16, 9)},
        {PixelFormat::bgra32u, Vector2i(2, 1), Vector2i(1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(pixelFormatName(c.format)) + " " + toString(c.from) + " to " + toString(c.to));
        const auto source = randomImage(c.from, c.format, 5);
        // Source size over target size, the step in source pixels for one target pixel: 17 to 5
        // columns gives 3.4.
        const Vector2f scale = c.from.asFloat() / c.to.asFloat();
        // Both thread counts must match the same reference, so splitting the work may not change a
        // single byte.
        for (unsigned threads : {1u, 4u}) {
            const auto result = scaleBilinear(source, c.to, threads);
            ImageBuffer expected(c.to, c.format);
            for (int y = 0; y < c.to.y(); ++y) {
                std::vector<RGBColor> row;
                for (int x = 0; x < c.to.x(); ++x)
                    row.push_back(samplePixel(*source, scale, x, y));
                expected.encodeScanline(Vector1i(y), row);
            }
            EXPECT_TRUE(samePixels(*result, expected)) << threads << " threads";
        }
    }
}

// At a scale of exactly 2, target pixel x lands at (x + 0.5) * 2 - 0.5 = 2x + 0.5. Both fractions
// are 0.5, so the four neighbours weigh a quarter each. The tolerance allows for this sum adding
// them in another order than the kernel does.
TEST(BilinearScalingTest, HalvingAveragesTwoByTwoBlocks)
{
    const auto source = randomImage(Vector2i(8, 6), PixelFormat::rgba128f, 9);
    const auto half = scaleBilinear(source, Vector2i(4, 3));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            const RGBColor expected = (source->getPixel(2 * x, 2 * y) + source->getPixel(2 * x + 1, 2 * y) +
                                       source->getPixel(2 * x, 2 * y + 1) + source->getPixel(2 * x + 1, 2 * y + 1)) *
                                      0.25f;
            const RGBColor actual = half->getPixel(x, y);
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(actual.s[c], expected.s[c], 1e-6f);
        }
}

TEST(BilinearScalingTest, DoublingOneAxisClampsAtTheEdges)
{
    const auto source = floatRow({0.0f, 1.0f, 4.0f, 8.0f});
    const auto doubled = scaleBilinear(source, Vector2i(8, 1));
    // Target pixel 3 lands at 1.25, giving 1 + (4 - 1) * 0.25 = 1.75. Pixels 0 and 7 land at -0.25
    // and 3.25, where clamping returns the edge values 0 and 8. Quarters are exact in binary, so
    // the test can ask for equality.
    const std::vector<float> expected = {0.0f, 0.25f, 0.75f, 1.75f, 3.25f, 5.0f, 7.0f, 8.0f};
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(doubled->getPixel(x, 0).r(), expected[x]) << x;

    // With one source pixel the neighbours all clamp to it and their differences are zero, so
    // enlarging must return the value unchanged. Alpha reads as 1 because the format stores
    // luminance alone.
    const auto single = floatRow({0.625f});
    const auto spread = scaleBilinear(single, Vector2i(5, 3));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(spread->getPixel(x, y), RGBColor(0.625f, 0.625f, 0.625f, 1.0f));
}

TEST(BilinearScalingTest, EightBitResultsAreTruncated)
{
    // The one target pixel lies midway between 0 and 1. Half of the 8-bit range falls just below
    // 128, so truncation stores 127 where rounding to nearest would store 128.
    const auto source = floatRow({0.0f, 1.0f});
    ImageBuffer target(1, 1, PixelFormat::luminance8u);
    resampleBilinear(*source, target);
    EXPECT_EQ(target.getScanline(0)[0], 127);
}

TEST(BilinearScalingTest, TrilinearSteps)
{
    struct Case {
        Vector2i from;
        Vector2i to;
        // Sizes after each step, ending with the target; empty when there is nothing to scale.
        std::vector<Vector2i> steps;
    };
    // A shrinking axis is halved while the half is not below its target, then goes to the target:
    // 125 would become 62, so it goes to 100 instead. An axis that grows jumps to its target in
    // the first step and stays there, as 100 to 200 does in the second case. Halves are integers,
    // so 3 reaches 1 at once.
    const Case cases[] = {
        {Vector2i(1000, 800), Vector2i(100, 100),
         {Vector2i(500, 400), Vector2i(250, 200), Vector2i(125, 100), Vector2i(100, 100)}},
        {Vector2i(1000, 100), Vector2i(100, 200),
         {Vector2i(500, 200), Vector2i(250, 200), Vector2i(125, 200), Vector2i(100, 200)}},
        {Vector2i(100, 100), Vector2i(300, 300), {Vector2i(300, 300)}},
        {Vector2i(64, 64), Vector2i(64, 64), {}},
        {Vector2i(3, 3), Vector2i(1, 1), {Vector2i(1, 1)}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trilinearSteps(c.from, c.to), c.steps) << toString(c.from) << " to " << toString(c.to);
}

TEST(BilinearScalingTest, TrilinearFollowsItsSteps)
{
    const auto source = randomImage(Vector2i(100, 40), PixelFormat::rgba32u, 11);
    CountedRef<const ImageBuffer> chained = source;
    // Width 25 halves to 12, and 6 would be below 10, so the last step goes from 12 to 10. Height
    // reaches 20 in the first step and stays. Every step stores 8-bit values, so a chain with
    // other steps would truncate differently.
    for (const Vector2i step : {Vector2i(50, 20), Vector2i(25, 20), Vector2i(12, 20), Vector2i(10, 20)})
        chained = scaleBilinear(chained, step);
    EXPECT_TRUE(samePixels(*scaleTrilinear(source, Vector2i(10, 20)), *chained));
}

TEST(BilinearScalingTest, UnchangedSizesGiveTheSourceItself)
{
    const CountedRef<const ImageBuffer> source = randomImage(Vector2i(6, 4), PixelFormat::rgb24u, 1);
    // Compares addresses, not pixels: an unchanged size must hand back the same image without
    // making a copy.
    EXPECT_EQ(scaleBilinear(source, Vector2i(6, 4)).get(), source.get());
    EXPECT_EQ(scaleTrilinear(source, Vector2i(6, 4)).get(), source.get());
    std::vector<Vector2i> sizes = {Vector2i(6, 4)};
    std::vector<const ImageBuffer*> results;
    // Keeping raw pointers is enough here because source still holds the image they are compared
    // with.
    scaleTrilinearMulti(source, sizes, [&](CountedRef<const ImageBuffer> r) { results.push_back(r.get()); });
    EXPECT_EQ(results, std::vector<const ImageBuffer*>{source.get()});
}

TEST(BilinearScalingTest, MultiSharesTheHalvingChainLargestFirst)
{
    const CountedRef<const ImageBuffer> source = randomImage(Vector2i(1600, 1200), PixelFormat::rgb24u, 2);
    // The smaller size comes first on purpose. The function sorts this vector in place, largest
    // first, and delivers results in the sorted order, so callers must match results against the
    // reordered vector.
    std::vector<Vector2i> sizes = {Vector2i(100, 100), Vector2i(400, 300)};
    std::vector<CountedRef<const ImageBuffer>> results;
    scaleTrilinearMulti(source, sizes, [&](CountedRef<const ImageBuffer> r) { results.push_back(r); }, 4);
    EXPECT_EQ(sizes, (std::vector<Vector2i>{Vector2i(400, 300), Vector2i(100, 100)}));
    ASSERT_EQ(results.size(), 2u);

    const auto half = scaleBilinear(source, Vector2i(800, 600));
    const auto quarter = scaleBilinear(half, Vector2i(400, 300));
    // The chain goes on from the 400 x 300 result through 200 x 150. Halving again would give a
    // height of 75, below 100, so the last step goes straight to 100 x 100.
    const auto eighth = scaleBilinear(quarter, Vector2i(200, 150));
    EXPECT_TRUE(samePixels(*results[0], *quarter));
    EXPECT_TRUE(samePixels(*results[1], *scaleBilinear(eighth, Vector2i(100, 100))));
    // One bilinear step from 800 x 600 would skip most pixels and differ.
    EXPECT_FALSE(samePixels(*results[1], *scaleBilinear(half, Vector2i(100, 100))));
}

TEST(BilinearScalingTest, BadSizesAreRefusedBeforeScaling)
{
    const CountedRef<const ImageBuffer> source = randomImage(Vector2i(20, 20), PixelFormat::rgb24u, 3);
    struct Case {
        std::vector<Vector2i> sizes;
        const char* message;
    };
    // The second list starts with a valid size, which must not be scaled before the bad one is
    // found. The third holds a zero ahead of a negative size, and the negative one decides the
    // message.
    const Case cases[] = {
        {{Vector2i(0, 10)}, "Zero size passed to scaleTrilinearMulti"},
        {{Vector2i(10, 10), Vector2i(-1, 5)}, "Negative size passed to scaleTrilinearMulti"},
        {{Vector2i(5, 0), Vector2i(3, -2)}, "Negative size passed to scaleTrilinearMulti"},
    };
    for (const Case& c : cases) {
        // A copy, since the function takes a vector it may reorder and the cases are const.
        std::vector<Vector2i> sizes = c.sizes;
        int calls = 0;
        try {
            scaleTrilinearMulti(source, sizes, [&](CountedRef<const ImageBuffer>) { ++calls; });
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(calls, 0);
    }
    std::vector<Vector2i> none;
    // An empty list is valid: no exception and no callback.
    scaleTrilinearMulti(source, none, [](CountedRef<const ImageBuffer>) { ADD_FAILURE(); });

    EXPECT_THROW(scaleBilinear(source, Vector2i(0, 3)), std::invalid_argument);
    EXPECT_THROW(scaleTrilinear(source, Vector2i(3, -3)), std::invalid_argument);
}

} // namespace
} // namespace quillo
