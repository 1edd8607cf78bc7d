/*
 * Tests shrinking by averaging whole boxes of source pixels. Most tests build a small image with
 * known values, scale it through a shared helper and compare stored values with an average
 * computed separately. Box sizes are source size over target size, rounded up on each axis, which
 * leaves smaller boxes at the right and bottom edges and sometimes target pixels with no box.
 * Further tests fix the arithmetic for integers and floats, the result with several threads, and
 * the refusal of empty images and formats that have no kernel.
 */
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "base/image/BoxScaling.h"
#include "base/math/Float16.h"

namespace quillo {
namespace {

// A one-channel 8-bit image with pixel (x, y) = x * 10 + y.
CountedRef<ImageBuffer> gradient(int width, int height)
{
    auto buffer = CountedRef<ImageBuffer>::create(width, height, PixelFormat::luminance8u);
    // Values must stay within 255, or the cast wraps while boxAverage, which computes in int, does
    // not. The 10 x 7 image peaks at 96.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            buffer->getScanline(y)[x] = static_cast<std::uint8_t>(x * 10 + y);
    return buffer;
}

CountedRef<ImageBuffer> scaled(const CountedRef<ImageBuffer>& src, Vector2i size, unsigned threads = 1)
{
    // The target takes the source's format, so results can be read back with the same component
    // type.
    auto dst = CountedRef<ImageBuffer>::create(size, src->pixelFormat());
    // Garbage in the target shows pixels the scaling did not write.
    std::memset(dst->data().data(), 0xAB, dst->data().size());
    boxScale(dst, src, threads);
    return dst;
}

// Truncated average of gradient(...) over columns [x0, x1) and rows [y0, y1).
int boxAverage(int x0, int x1, int y0, int y1)
{
    // Integer division drops the fraction, as the scaler is expected to. Columns 0 to 1 and rows 0
    // to 1 hold 0, 10, 1 and 11, a sum of 22, and 22 / 4 gives 5.
    int sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            sum += x * 10 + y;
    return sum / ((x1 - x0) * (y1 - y0));
}

// Each list of edges spells out the boxes the scaler should use. For 10 to 4 columns the box is
// ceil(10 / 4) = 3 wide, so the edges are 0, 3, 6, 9 and the last box holds column 9 alone.
TEST(BoxScalingTest, BoxesWithPartialBordersAndCorners)
{
    struct Case {
        Vector2i source;
        Vector2i target;
        std::vector<int> columnEdges; // box column boundaries, then one value per unused target column (-1)
        std::vector<int> rowEdges;
    };
    const Case cases[] = {
        // Factor 3 with a one-pixel border on both axes.
        {Vector2i(10, 7), Vector2i(4, 3), {0, 3, 6, 9, 10}, {0, 3, 6, 7}},
        // Factor 2: the border boxes average two samples.
        {Vector2i(9, 9), Vector2i(5, 5), {0, 2, 4, 6, 8, 9}, {0, 2, 4, 6, 8, 9}},
        // Asked with factor 4, but ceil(6 / 2) makes the box 3 wide.
        {Vector2i(6, 6), Vector2i(2, 2), {0, 3, 6}, {0, 3, 6}},
        // Equal sizes: boxes of one pixel.
        {Vector2i(3, 2), Vector2i(3, 2), {0, 1, 2, 3}, {0, 1, 2}},
        // Different factors per axis.
        {Vector2i(8, 3), Vector2i(2, 3), {0, 4, 8}, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toString(c.source) + " to " + toString(c.target));
        const auto dst = scaled(gradient(c.source.x(), c.source.y()), c.target);
        // A list of n edges describes n - 1 boxes, hence the + 1 in both loop conditions.
        for (int j = 0; j + 1 < int(c.rowEdges.size()); ++j)
            for (int i = 0; i + 1 < int(c.columnEdges.size()); ++i)
                EXPECT_EQ(dst->getScanline(j)[i],
                          boxAverage(c.columnEdges[i], c.columnEdges[i + 1], c.rowEdges[j], c.rowEdges[j + 1]))
                    << i << "," << j;
    }
    // The corner box holds a single pixel and must be divided by 1. Dividing by the full box size
    // of 9 would give 10.
    const auto corner = scaled(gradient(10, 7), Vector2i(4, 3));
    EXPECT_EQ(corner->getScanline(2)[3], 96); // source pixel (9, 6)
}

TEST(BoxScalingTest, TargetPixelsWithoutABoxAreZero)
{
    // 9 x 9 to 4 x 3 makes 3 x 3 boxes: three columns and all three rows are covered.
    const auto dst = scaled(gradient(9, 9), Vector2i(4, 3));
    for (int y = 0; y < 3; ++y) {
        // A fourth box would start at column 9, past the end of the source. The pixel must still
        // be written as 0, not left with the 0xAB the helper filled in.
        EXPECT_EQ(dst->getScanline(y)[3], 0);
        EXPECT_EQ(dst->getScanline(y)[0], boxAverage(0, 3, y * 3, y * 3 + 3));
    }
}

TEST(BoxScalingTest, IntegerAveragesTruncateTowardZero)
{
    struct Case {
        std::vector<std::uint8_t> pixels;
        std::uint8_t expected;
    };
    // The averages before truncation are 1.75, 254.75 and 0.75, so rounding to nearest would fail
    // all three.
    for (const Case& c : {Case{{1, 2, 2, 2}, 1}, Case{{255, 255, 255, 254}, 254}, Case{{0, 0, 0, 3}, 0}}) {
        auto src = CountedRef<ImageBuffer>::create(2, 2, PixelFormat::alpha8u);
        // Each row is copied separately, so the test does not assume that one row directly follows
        // the other in memory.
        std::memcpy(src->getScanline(0).data(), c.pixels.data(), 2);
        std::memcpy(src->getScanline(1).data(), c.pixels.data() + 2, 2);
        EXPECT_EQ(scaled(src, Vector2i(1, 1))->getScanline(0)[0], c.expected);
    }

    auto src = CountedRef<ImageBuffer>::create(2, 1, PixelFormat::luminance32i);
    // The average is -1.5. Truncation toward zero gives -1, while a floor or an arithmetic shift
    // would give -2.
    const std::int32_t values[] = {-1, -2};
    std::memcpy(src->getScanline(0).data(), values, sizeof values);
    std::int32_t result;
    std::memcpy(&result, scaled(src, Vector2i(1, 1))->getScanline(0).data(), 4);
    EXPECT_EQ(result, -1);

    auto wide = CountedRef<ImageBuffer>::create(2, 1, PixelFormat::luminance32u);
    // The sum is 8589934588, which does not fit in 32 bits, so a 32-bit accumulator would give a
    // wrong average.
    const std::uint32_t big[] = {4294967295u, 4294967293u};
    std::memcpy(wide->getScanline(0).data(), big, sizeof big);
    std::uint32_t average;
    std::memcpy(&average, scaled(wide, Vector2i(1, 1))->getScanline(0).data(), 4);
    EXPECT_EQ(average, 4294967294u);

    // A box whose sum passes 2^32.
    auto bright = CountedRef<ImageBuffer>::create(300, 300, PixelFormat::luminance16u, RGBColor(1, 1, 1, 1));
    // Two bytes make one 16-bit pixel, so this clears the first of 90000. The sum is 89999 * 65535
    // = 5898084465 and the average about 65534.27, stored as 65534. A sum wrapped at 32 bits would
    // give 17812.
    bright->getScanline(0)[0] = 0;
    bright->getScanline(0)[1] = 0;
    std::uint16_t top;
    std::memcpy(&top, scaled(bright, Vector2i(1, 1))->getScanline(0).data(), 2);
    EXPECT_EQ(top, 65534);
}

TEST(BoxScalingTest, FloatAveragesRunInDouble)
{
    auto src = CountedRef<ImageBuffer>::create(2, 1, PixelFormat::rgba128f);
    const float values[] = {0.1f, 1e8f, -3.0f, 16777216.0f, 0.2f, 1.0f, 1.0f, 1.0f};
    std::memcpy(src->getScanline(0).data(), values, sizeof values);
    float result[4];
    std::memcpy(result, scaled(src, Vector2i(1, 1))->getScanline(0).data(), sizeof result);
    // Entries c and c + 4 are the same channel in the two pixels. The expected value is summed and
    // scaled in double and narrowed to float once, at the end; the comparison is exact.
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(result[c], static_cast<float>((double(values[c]) + double(values[c + 4])) * 0.5)) << c;

    auto half = CountedRef<ImageBuffer>::create(3, 1, PixelFormat::luminance16f);
    const std::uint16_t halves[] = {float16(1.0f).num, float16(2.0f).num, float16(2.0f).num};
    std::memcpy(half->getScanline(0).data(), halves, sizeof halves);
    std::uint16_t third;
    std::memcpy(&third, scaled(half, Vector2i(1, 1))->getScanline(0).data(), 2);
    // The sum of 5 is multiplied by the reciprocal of the pixel count instead of divided by 3,
    // then narrowed to float and on to half. Comparing the raw bits makes the order of these steps
    // matter.
    EXPECT_EQ(third, float16(static_cast<float>(5.0 * (1.0 / 3.0))).num);
}

TEST(BoxScalingTest, ChannelsAreAveragedIndependently)
{
    auto src = CountedRef<ImageBuffer>::create(2, 1, PixelFormat::bgra32u);
    // Alpha is 0 in one pixel and 255 in the other, yet the colours are plain averages such as (10
    // + 20) / 2 = 15. Weighting by alpha would return 20, 40, 60. Alpha itself is 127.5, truncated
    // to 127.
    const std::uint8_t pixels[] = {10, 20, 30, 0, 20, 40, 60, 255};
    std::memcpy(src->getScanline(0).data(), pixels, sizeof pixels);
    const auto dst = scaled(src, Vector2i(1, 1));
    EXPECT_EQ(std::vector<std::uint8_t>(dst->getScanline(0).begin(), dst->getScanline(0).end()),
              (std::vector<std::uint8_t>{15, 30, 45, 127}));
}

TEST(BoxScalingTest, EqualSizesCopyEveryFormatBitForBit)
{
    const PixelFormat formats[] = {
        PixelFormat::luminance8u, PixelFormat::alpha8u,    PixelFormat::rgb24u,      PixelFormat::bgr24u,
        PixelFormat::rgba32u,     PixelFormat::bgra32u,    PixelFormat::luminance16u, PixelFormat::alpha16u,
        PixelFormat::rgb48u,      PixelFormat::bgr48u,     PixelFormat::rgba64u,      PixelFormat::bgra64u,
        PixelFormat::luminance32i, PixelFormat::rgba128i,  PixelFormat::luminance32u, PixelFormat::rgba128u,
        PixelFormat::luminance16f, PixelFormat::alpha16f,  PixelFormat::rgb48f,       PixelFormat::bgr48f,
        PixelFormat::rgba64f,     PixelFormat::bgra64f,    PixelFormat::luminance32f, PixelFormat::alpha32f,
        PixelFormat::rgb96f,      PixelFormat::bgr96f,     PixelFormat::rgba128f,     PixelFormat::bgra128f,
    };
    std::mt19937 random(7);
    for (const PixelFormat format : formats) {
        SCOPED_TRACE(pixelFormatName(format));
        auto src = CountedRef<ImageBuffer>::create(5, 3, format);
        for (int y = 0; y < 3; ++y) {
            auto row = src->getScanline(y);
            // Random bytes could form a NaN or an infinity, whose bits need not survive
            // arithmetic. Float formats therefore get ordinary values from -100 to 100, copied in
            // as bytes.
            if (componentType(format) == ComponentType::float32) {
                for (std::size_t i = 0; i < row.size(); i += 4) {
                    const float v = std::uniform_real_distribution<float>(-100, 100)(random);
                    std::memcpy(&row[i], &v, 4);
                }
            } else if (componentType(format) == ComponentType::float16) {
                for (std::size_t i = 0; i < row.size(); i += 2) {
                    const std::uint16_t v = float16(std::uniform_real_distribution<float>(-100, 100)(random)).num;
                    std::memcpy(&row[i], &v, 2);
                }
            } else {
                // Integer formats accept any bit pattern, so raw bytes do, including for the
                // 32-bit types where large values must come through exactly.
                for (auto& b : row)
                    b = static_cast<std::uint8_t>(random());
            }
        }
        const auto dst = scaled(src, src->size());
        for (int y = 0; y < 3; ++y) {
            const auto a = src->getScanline(y);
            const auto b = dst->getScanline(y);
            EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << y;
        }
    }
}

TEST(BoxScalingTest, ThreadedRowsGiveTheSameImage)
{
    // Both factors round up to 4, and the sizes leave partial boxes at the ends: the last column
    // box is 301 - 300 = 1 wide and the last row box 203 - 200 = 3 high. The 51 target rows do not
    // divide evenly among 8 threads.
    auto src = CountedRef<ImageBuffer>::create(301, 203, PixelFormat::rgb24u);
    std::mt19937 random(3);
    for (int y = 0; y < src->height(); ++y)
        for (auto& b : src->getScanline(y))
            b = static_cast<std::uint8_t>(random());
    const auto one = scaled(src, Vector2i(76, 51), 1);
    const auto many = scaled(src, Vector2i(76, 51), 8);
    for (int y = 0; y < 51; ++y) {
        const auto a = one->getScanline(y);
        const auto b = many->getScanline(y);
        ASSERT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << y;
    }
}

TEST(BoxScalingTest, ImagesWithoutPixelsAreRefused)
{
    const auto src = gradient(4, 4);
    // Each size is empty along one axis and is tried first as the target, then as the source.
    for (const Vector2i size : {Vector2i(0, 2), Vector2i(2, 0)}) {
        auto dst = CountedRef<ImageBuffer>::create(size, PixelFormat::luminance8u);
        EXPECT_THROW(boxScale(dst, src), std::invalid_argument);
        EXPECT_THROW(boxScale(src, CountedRef<ImageBuffer>::create(size, PixelFormat::luminance8u)),
                     std::invalid_argument);
    }
}

TEST(BoxScalingDeathTest, FormatsWithoutKernelAreFatal)
{
    // Unlike an empty image, an unsupported format ends the process instead of throwing.
    // EXPECT_DEATH runs the call in a child process and matches its error output, so the test
    // itself goes on. The images are created outside the macro, so a failure there cannot pass for
    // the expected one.
    for (const PixelFormat format : {PixelFormat::r16f, PixelFormat::rgb30u_a2u}) {
        auto src = CountedRef<ImageBuffer>::create(2, 2, format);
        auto dst = CountedRef<ImageBuffer>::create(1, 1, format);
        EXPECT_DEATH(boxScale(dst, src), "unsupported pixel format: " + std::string(pixelFormatName(format)));
    }
}

} // namespace
} // namespace quillo
