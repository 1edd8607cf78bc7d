/*
 * Checks the memory layout of image buffers, their conversion and clipping, and who owns the
 * bytes. Many tests fill a buffer so that a pixel's bytes tell its position, then compare raw
 * bytes to see which pixel ended up where. Views and crops must point into the existing array,
 * while copies get an array of their own. Sizes that reach past a buffer are clipped in copies and
 * views, but broken preconditions end the process.
 */
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/image/ImageBuffer.h"
#include "base/image/ImageBuffer3D.h"

namespace quillo {
namespace {

// Pixel (x, y) of an rgba32u buffer holds (x, y, x + y, 255).
CountedRef<ImageBuffer> numbered(int width, int height)
{
    auto buffer = CountedRef<ImageBuffer>::create(width, height, PixelFormat::rgba32u);
    for (int y = 0; y < height; ++y) {
        auto row = buffer->getScanline(y);
        for (int x = 0; x < width; ++x) {
            row[x * 4] = static_cast<std::uint8_t>(x);
            row[x * 4 + 1] = static_cast<std::uint8_t>(y);
            row[x * 4 + 2] = static_cast<std::uint8_t>(x + y);
            row[x * 4 + 3] = 255;
        }
    }
    return buffer;
}

// Copies the raw bytes of one pixel without any colour conversion, so that a comparison also
// catches a wrong channel order or alpha value.
std::vector<std::uint8_t> pixelBytes(const ImageBuffer& buffer, int x, int y)
{
    const auto row = buffer.getScanline(y);
    const unsigned size = pixelSize(buffer.pixelFormat());
    return {row.begin() + x * size, row.begin() + (x + 1) * size};
}

TEST(ImageBufferTest, DefaultStrides)
{
    // A stride is the row size rounded up to a multiple of both 16 bytes and the pixel size. Ten
    // rgb24u pixels take 30 bytes; 32 is no multiple of 3, so the stride becomes 48. Seventeen
    // luminance8u pixels need just 32. The block-compressed format has no row stride and gives 0.
    struct Case {
        PixelFormat format;
        int width;
        std::int64_t stride;
    };
    const Case cases[] = {
        {PixelFormat::rgb24u, 10, 48},       {PixelFormat::rgba32u, 10, 48},     {PixelFormat::rgb96f, 10, 144},
        {PixelFormat::rgba128f, 10, 160},    {PixelFormat::luminance8u, 17, 32}, {PixelFormat::luminance16u, 9, 32},
        {PixelFormat::rgb48u, 1, 48},        {PixelFormat::rgbaDXT5, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(pixelFormatName(c.format));
        EXPECT_EQ(defaultStride(c.width, c.format), c.stride);
    }
    const ImageBuffer buffer(10, 3, PixelFormat::rgb24u);
    EXPECT_EQ(buffer.stride().x(), 48);
    // Three rows of 48 bytes, so the last row is padded too.
    EXPECT_EQ(buffer.data().size(), 144u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data().data()) % 64, 0u);
}

TEST(ImageBufferTest, ByteArraysAreAlignedAndCountedIn64Bits)
{
    for (std::uint64_t n : {1u, 63u, 64u, 1000u}) {
        const ByteArray bytes(n);
        EXPECT_EQ(bytes.data().size(), n);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes.data().data()) % 64, 0u);
        // The frame is the whole allocation, 64 bytes larger than the usable data, which leaves
        // room to move the start to a 64-byte boundary.
        EXPECT_EQ(bytes.dataFrame().size(), n + 64);
    }
    // A row stride times a height beyond 4 GiB must not wrap around to a small allocation.
    try {
        // A row takes 16384 * 16 = 262144 bytes, and 20480 rows make 5 GiB, which would wrap to 1
        // GiB in 32 bits. A machine that can't provide this much memory passes through the catch
        // block, where the message must still show the full size.
        const ImageBuffer huge(Vector2i(16384, 20480), PixelFormat::rgba128f);
        EXPECT_EQ(huge.data().size(), std::uint64_t(16384) * 20480 * 16);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to allocate image buffer (5368709120 + 64 bytes).");
    }
}

TEST(ImageBufferTest, EmptySizesMakeNoStorage)
{
    // A negative size given as a Vector2i counts as empty. The constructor that takes width and
    // height as separate numbers ends the process instead, as the death test below shows.
    for (const Vector2i size : {Vector2i(0, 5), Vector2i(-1, 5), Vector2i(5, 0)}) {
        const ImageBuffer buffer(size, PixelFormat::rgba32u);
        EXPECT_EQ(buffer.stride().x(), 0);
        EXPECT_TRUE(buffer.data().empty());
        EXPECT_FALSE(buffer.storage());
    }
}

TEST(ImageBufferTest, ClearAndConvert)
{
    const ImageBuffer red(4, 4, PixelFormat::rgba32u, RGBColor(1, 0, 0, 1));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(pixelBytes(red, x, y), (std::vector<std::uint8_t>{255, 0, 0, 255}));

    // Channels are truncated, not rounded: 0.5 * 255 = 127.5 is stored as 127 and 0.25 * 255 =
    // 63.75 as 63. The alpha of 0 is lost because rgb24u has no such channel, and the conversion
    // fills in 255.
    ImageBuffer rgb(3, 2, PixelFormat::rgb24u, RGBColor(0.5f, 0.25f, 1.0f, 0.0f));
    const auto rgba = rgb.convertTo(PixelFormat::rgba32u);
    EXPECT_EQ(rgba->size(), Vector2i(3, 2));
    EXPECT_EQ(pixelBytes(*rgba, 2, 1), (std::vector<std::uint8_t>{127, 63, 255, 255}));

    const auto grey = red.convertTo(PixelFormat::luminance8u);
    EXPECT_EQ(pixelBytes(*grey, 3, 3), (std::vector<std::uint8_t>{76}));
    EXPECT_EQ(grey->stride().x(), 16);
}

TEST(ImageBufferTest, EncodeScanlineRangeLeavesTheRestOfTheRow)
{
    auto buffer = numbered(6, 2);
    const std::vector<RGBColor> colors(3, RGBColor(0, 0, 0, 0));
    // The arguments are the row, the first column and the column past the last, so three colours
    // cover x = 2, 3 and 4. The neighbours at 1 and 5 and the row above must keep their bytes.
    buffer->encodeScanline(1, 2, 5, colors);
    EXPECT_EQ(pixelBytes(*buffer, 1, 1), (std::vector<std::uint8_t>{1, 1, 2, 255}));
    for (int x = 2; x < 5; ++x)
        EXPECT_EQ(pixelBytes(*buffer, x, 1), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(pixelBytes(*buffer, 5, 1), (std::vector<std::uint8_t>{5, 1, 6, 255}));
    EXPECT_EQ(pixelBytes(*buffer, 3, 0), (std::vector<std::uint8_t>{3, 0, 3, 255}));
    // The expected value multiplies by the reciprocal because 5 / 255.0f can differ from it in the
    // last bit.
    EXPECT_EQ(buffer->getPixel(5, 1), RGBColor(5 * (1 / 255.0f), 1 / 255.0f, 6 * (1 / 255.0f), 1));
}

TEST(ImageBufferTest, IterateScanlines)
{
    const ImageBuffer buffer(1, 5, PixelFormat::luminance8u);
    struct Case {
        int start;
        int count;
        std::vector<int> rows;
    };
    // The count is clipped to the rows left after the start. With the largest int as count,
    // computing start + count would overflow, so the clipping has to work without that sum.
    const Case cases[] = {
        {2, 100, {2, 3, 4}},
        {5, 100, {}},
        {0, 2, {0, 1}},
        {3, Vector1i::supremum.x(), {3, 4}},
        {1, 0, {}},
    };
    for (const Case& c : cases) {
        std::vector<int> rows;
        buffer.iterateScanlines(Vector1i(c.start), Vector1i(c.count), [&](Vector1i y) { rows.push_back(y.x()); });
        EXPECT_EQ(rows, c.rows) << c.start << " " << c.count;
    }
}

TEST(ImageBufferTest, CropInPlaceNarrowsTheView)
{
    auto buffer = numbered(10, 10);
    const std::uint8_t* start = buffer->data().data();
    // The view moves on by 3 rows of 48 bytes and 2 pixels of 4 bytes, 152 in all. Its data ends
    // with the last visible pixel rather than a full row: 3 * 48 + 3 * 4 = 156 bytes. The stride
    // stays that of the full rows.
    buffer->cropInPlace({Vector2i(2, 3), Vector2i(5, 7)});
    EXPECT_EQ(buffer->size(), Vector2i(3, 4));
    EXPECT_EQ(buffer->stride().x(), 48);
    EXPECT_EQ(buffer->data().size(), 156u);
    EXPECT_EQ(buffer->data().data(), start + 152);
    EXPECT_EQ(pixelBytes(*buffer, 0, 0), (std::vector<std::uint8_t>{2, 3, 5, 255}));
    EXPECT_EQ(pixelBytes(*buffer, 2, 3), (std::vector<std::uint8_t>{4, 6, 10, 255}));
}

TEST(ImageBufferTest, CopySubImageClipsToTheBuffer)
{
    const auto buffer = numbered(10, 10);
    struct Case {
        Recti rect;
        Vector2i size;
        Vector2i firstPixel;
    };
    // A rectangle wholly to the right of the buffer collapses to width 0 but keeps its height of
    // 5. It has no first pixel, so the pixel checks are skipped for it.
    const Case cases[] = {
        {{Vector2i(-5, -5), Vector2i(3, 3)}, Vector2i(3, 3), Vector2i(0, 0)},
        {{Vector2i(8, 8), Vector2i(20, 20)}, Vector2i(2, 2), Vector2i(8, 8)},
        {{Vector2i(1, 2), Vector2i(4, 3)}, Vector2i(3, 1), Vector2i(1, 2)},
        {{Vector2i(12, 0), Vector2i(20, 5)}, Vector2i(0, 5), Vector2i(0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toString(c.rect.mins));
        const auto copy = buffer->copySubImage(c.rect);
        EXPECT_EQ(copy->size(), c.size);
        if (c.size.x() > 0) {
            EXPECT_EQ(pixelBytes(*copy, 0, 0), pixelBytes(*buffer, c.firstPixel.x(), c.firstPixel.y()));
            EXPECT_NE(copy->data().data(), buffer->data().data());
        }
    }
}

TEST(ImageBufferTest, SubImagesShareMemoryAndKeepItAlive)
{
    auto parent = numbered(10, 10);
    const auto view = parent->getSubImage({Vector2i(6, 7), Vector2i(20, 20)});
    EXPECT_EQ(view->size(), Vector2i(4, 3));
    EXPECT_EQ(view->stride(), parent->stride());
    // Pixel (9, 9) of the parent is pixel (3, 2) of the view, which starts at (6, 7). The write
    // must show up there because both use the same bytes.
    parent->getScanline(9)[9 * 4] = 99;
    EXPECT_EQ(view->getScanline(2)[3 * 4], 99);
    // Once the parent's reference is gone, the view alone has to keep the array alive for the
    // reads below.
    parent.reset();
    EXPECT_EQ(pixelBytes(*view, 0, 0), (std::vector<std::uint8_t>{6, 7, 13, 255}));
    EXPECT_EQ(pixelBytes(*view, 3, 2), (std::vector<std::uint8_t>{99, 9, 18, 255}));
}

TEST(ImageBufferTest, ViewsOfOneArrayComeAndGoOnManyThreads)
{
    // Creating and dropping views changes the reference count of one shared array from eight
    // threads at once. A lost update would free the array too early or leave the count too high.
    const auto parent = numbered(16, 16);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&parent, t] {
            for (int i = 0; i < 20000; ++i) {
                const auto view = parent->getSubImage({Vector2i(t, i % 16), Vector2i(16, 16)});
                if (view->getScanline(0)[0] != t)
                    std::abort();
            }
        });
    for (auto& thread : threads)
        thread.join();
    // Every view's count on the shared array was given back.
    EXPECT_TRUE(parent->storage().unique());
}

TEST(ImageBufferTest, DupDropsRowPadding)
{
    std::vector<std::uint8_t> bytes(2 * 20);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    // Each row holds 6 bytes of pixels in a stride of 20, so pixel (1, 1) starts at byte 20 + 3 =
    // 23. The duplicate takes the default stride of 48 instead.
    const ImageBuffer wrapped(Vector2i(2, 2), PixelFormat::rgb24u, bytes, Vector1l(std::int64_t(20)), {});
    const auto copy = wrapped.dup();
    EXPECT_EQ(copy->stride().x(), 48);
    EXPECT_EQ(pixelBytes(*copy, 1, 1), (std::vector<std::uint8_t>{23, 24, 25}));
    EXPECT_EQ(pixelBytes(*copy, 0, 0), (std::vector<std::uint8_t>{0, 1, 2}));
}

TEST(ImageBufferTest, CopyPixelsClipsAtTheFarEdges)
{
    const auto source = numbered(4, 4);
    struct Case {
        Vector2i offset;
        int copied;
    };
    // At offset (6, 6) a 2 x 2 corner of the source fits into the target, which makes 4 pixels; at
    // (5, 0) it is 3 columns by 4 rows, 12 pixels.
    const Case cases[] = {{Vector2i(6, 6), 4}, {Vector2i(8, 0), 0}, {Vector2i(0, 0), 16}, {Vector2i(5, 0), 12}};
    for (const Case& c : cases) {
        // The target starts with alpha 0 and each source pixel has alpha 255, so alpha marks the
        // pixels that were copied.
        ImageBuffer target(8, 8, PixelFormat::rgba32u, RGBColor(0, 0, 0, 0));
        target.copyPixels(*source, c.offset);
        int copied = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                if (pixelBytes(target, x, y)[3] == 255) {
                    ++copied;
                    EXPECT_EQ(pixelBytes(target, x, y), pixelBytes(*source, x - c.offset.x(), y - c.offset.y()));
                }
        EXPECT_EQ(copied, c.copied) << toString(c.offset);
    }
}

TEST(ImageBufferTest, ThreeDimensionalBuffers)
{
    ImageBuffer3D lattice(Vector3i(3, 2, 2), PixelFormat::rgb24u);
    // The two strides are those of a row and of a slice: 9 bytes padded to 48, then 2 rows of 48.
    // A scanline is addressed by its y and z.
    EXPECT_EQ(lattice.stride(), Vector2l(48, 96));
    EXPECT_EQ(lattice.data().size(), 192u);
    lattice.getScanline(Vector2i(1, 1))[2 * 3] = 255;
    EXPECT_EQ(lattice.getPixel(2, 1, 1).r(), 1.0f);
    std::vector<Vector2i> rows;
    // Each axis is clipped on its own and y starts at 1 again in the second slice, so row (0, 1)
    // is not visited.
    lattice.iterateScanlines(Vector2i(1, 0), Vector2i::supremum, [&](Vector2i yz) { rows.push_back(yz); });
    EXPECT_EQ(rows, (std::vector<Vector2i>{Vector2i(1, 0), Vector2i(1, 1)}));

    ImageBuffer3D target(Vector3i(3, 2, 2), PixelFormat::rgb24u);
    std::fill(target.data().begin(), target.data().end(), 0);
    ImageBuffer3D small(Vector3i(1, 1, 1), PixelFormat::rgb24u);
    small.getScanline(Vector2i(0, 0))[0] = 7;
    target.copyPixels(small, Vector3i(2, 1, 1));
    EXPECT_EQ(target.getScanline(Vector2i(1, 1))[6], 7);
    EXPECT_TRUE(ImageBuffer3D(Vector3i(3, 0, 2), PixelFormat::rgb24u).data().empty());
}

TEST(ImageBufferDeathTest, InvariantsAreChecked)
{
    auto buffer = numbered(4, 4);
    const ImageBuffer rgb(4, 4, PixelFormat::rgb24u);
    EXPECT_DEATH(ImageBuffer(-1, 5, PixelFormat::rgba32u), "Negative image buffer size");
    EXPECT_DEATH(ImageBuffer(1, 5, PixelFormat::invalid), "without a pixel format");
    EXPECT_DEATH(buffer->copyPixels(rgb, Vector2i(0, 0)), "Mismatched pixel format for ImageBuffer\\.copyPixels");
    EXPECT_DEATH(buffer->getScanline(4), "Scanline outside");
    EXPECT_DEATH(buffer->getPixel(-1, 0), "Pixel outside");
    EXPECT_DEATH(buffer->cropInPlace({Vector2i(2, 2), Vector2i(2, 3)}), "Crop rectangle");
    // The maximum x of 5 lies outside the width of 4. The crop above it fails for another reason,
    // its zero width.
    EXPECT_DEATH(buffer->cropInPlace({Vector2i(2, 2), Vector2i(5, 3)}), "Crop rectangle");
    std::vector<std::uint8_t> bytes(10);
    // Two rgb24u pixels need 6 bytes, one more than this stride offers.
    EXPECT_DEATH(ImageBuffer(Vector2i(2, 2), PixelFormat::rgb24u, bytes, Vector1l(std::int64_t(5)), {}), "stride");
}

} // namespace
} // namespace quillo
