/*
 * Checks that views of an image keep the right offsets and that extracting them yields the right
 * pixels. Images backed by a finished tile are read directly, while those backed by a GridSource
 * run in a loop with a tile scheduler installed. GridSource can tell the expected bytes of a
 * position and counts its computations, so the tests see both wrong pixels and needless work.
 */
#include <gtest/gtest.h>

#include "base/image/Image2D.h"
#include "base/image/TileScheduler.h"
#include "base/image/support/GridSource.h"
#include "base/image/support/TestStorages.h"
#include "support/LoopTest.h"

namespace quillo {
namespace {

using test::GridSource;

// Compares a four-byte-per-pixel buffer with the source, where origin is the source position of
// the buffer's pixel (0, 0). A failed ASSERT leaves just this helper, so the calling test goes on.
void expectGridPixels(const ImageBuffer& buffer, Vector2i origin)
{
    for (int y = 0; y < buffer.height(); ++y)
        for (int x = 0; x < buffer.width(); ++x) {
            const auto expected = GridSource::expected(origin.x() + x, origin.y() + y);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), buffer.getScanline(y).begin() + 4 * x))
                << x << "," << y;
        }
}

void withScheduler(const std::function<void()>& body)
{
    // The scheduler is installed and removed inside the loop, and the catch block removes it
    // before rethrowing, so a throwing body leaves none behind for the next test.
    test::runInLoop([&] {
        installTileScheduler();
        try {
            body();
        } catch (...) {
            removeTileScheduler();
            throw;
        }
        removeTileScheduler();
    });
}

TEST(Image2D, SubImagesAddTheirOffsets)
{
    auto tile = CountedRef<ImageTile>::create(CountedRef<ImageBuffer>::create(100, 80, PixelFormat::rgba32u),
                                              ImageRenderFlags{});
    Image2D whole = createImage(tile);
    EXPECT_EQ(whole.size(), (Vector2i{100, 80}));
    // Offsets add up while the maximum stays exclusive: (10, 5) + (3, 4) gives (13, 9), and (10,
    // 5) + (13, 14) gives (23, 19).
    Image2D inner = subImage(subImage(whole, {{10, 5}, {60, 45}}), {{3, 4}, {13, 14}});
    EXPECT_EQ(inner.subRect(), (Recti{{13, 9}, {23, 19}}));
    EXPECT_EQ(inner.size(), (Vector2i{10, 10}));
    EXPECT_EQ(inner.source().get(), whole.source().get());
    EXPECT_FALSE(Image2D());
}

TEST(Image2D, ExtractingAOneTileSourceSharesItsPixels)
{
    auto buffer = test::patternBuffer({32, 16}, PixelFormat::rgba32u);
    auto tile = CountedRef<ImageTile>::create(buffer, ImageRenderFlags{});
    auto extracted = extractAsImageBuffer(createImage(tile));
    // Equal data pointers prove that the whole image was handed out without copying its pixels.
    EXPECT_EQ(extracted->data().data(), buffer->data().data());
    EXPECT_EQ(extracted->size(), buffer->size());

    auto part = extractAsImageBuffer(createImage(tile), {{4, 2}, {10, 9}});
    EXPECT_EQ(part->getPixel(0, 0), buffer->getPixel(4, 2));
    EXPECT_EQ(part->size(), (Vector2i{6, 7}));
}

TEST(Image2D, ExtractsAViewInsideOneComputedTile)
{
    withScheduler([] {
        auto source = CountedRef<GridSource>::create(Vector2i{16, 16}, Vector2i{64, 64});
        // With 16 x 16 tiles, x from 20 to 28 and y from 18 to 30 both stay within 16 to 32, so
        // one tile is enough.
        Image2D view = subImage(createImage(CountedRef<ImageSource2D>(source)), {{20, 18}, {28, 30}});
        auto pixels = extractAsImageBuffer(view);
        EXPECT_EQ(pixels->size(), (Vector2i{8, 12}));
        expectGridPixels(*pixels, {20, 18});
        EXPECT_EQ(source->computations, 1);
    });
}

TEST(Image2D, ExtractsAViewSpanningFourTiles)
{
    withScheduler([] {
        auto source = CountedRef<GridSource>::create(Vector2i{4096, 4096}, Vector2i{8192, 8192});
        // The view crosses the tile border at 4096 on both axes and so touches 2 x 2 tiles.
        Image2D view(source, {{4000, 4000}, {4200, 4200}});
        EXPECT_EQ(view.layout().tileCount(), (Vector2i{2, 2}));
        auto pixels = extractAsImageBuffer(view);
        EXPECT_EQ(pixels->size(), (Vector2i{200, 200}));
        expectGridPixels(*pixels, {4000, 4000});
        auto part = extractAsImageBuffer(view, {{90, 50}, {110, 120}});
        expectGridPixels(*part, {4090, 4050});
        // The second extraction also spans all four tiles, yet the count stays at 4 because none
        // is computed again.
        EXPECT_EQ(source->computations, 4);
    });
}

TEST(Image2D, AFailingTileFailsTheExtraction)
{
    withScheduler([] {
        auto source = CountedRef<GridSource>::create(Vector2i{16, 16}, Vector2i{32, 32});
        source->failure = "No pixels here";
        EXPECT_THROW(extractAsImageBuffer(createImage(CountedRef<ImageSource2D>(source))), std::runtime_error);
    });
}

TEST(Image2DDeathTest, RefusesOutOfBoundsViews)
{
    auto tile = CountedRef<ImageTile>::create(CountedRef<ImageBuffer>::create(10, 10, PixelFormat::rgba32u),
                                              ImageRenderFlags{});
    // The exclusive maximum x of 11 is one past the width of 10.
    EXPECT_DEATH(subImage(createImage(tile), {{5, 5}, {11, 10}}), "Creating out-of-bounds sub-image.");
}

} // namespace
} // namespace quillo
