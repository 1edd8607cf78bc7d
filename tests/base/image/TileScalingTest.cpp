/*
 * Checks scaling of tiles and buffers, to one size or to several at once, against pictures built
 * by single bilinear steps. The tests make the expected pixels themselves by repeated
 * scaleBilinear calls and then compare pictures position by position. Scaling to several sizes
 * sorts the caller's size list and hands each result to a callback, so results are matched with
 * sizes only after the call.
 */
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "base/image/BilinearScaling.h"
#include "base/image/TileScaling.h"
#include "base/image/support/TestStorages.h"

namespace quillo {
namespace {

// Returns a reference into the tile's own buffer and checks nothing on the way, so the tile has to
// hold buffer storage and must outlive the use of the reference.
const ImageBuffer& pixelsOf(const CountedRef<ImageTile>& tile)
{
    return *tile->getStorage<BufferImageStorage2D>(false)->buffer();
}

CountedRef<ImageTile> patternTile(Vector2i size)
{
    return CountedRef<ImageTile>::create(test::patternBuffer(size, PixelFormat::rgb24u), ImageRenderFlags{});
}

TEST(TileScaling, TheHalvingChainIsSharedLargestFirst)
{
    auto source = patternTile({1600, 1200});
    // Given smallest first on purpose, so that the reordering shows. The call sorts this vector in
    // place, and results[i] then belongs to sizes[i].
    std::vector<Vector2i> sizes = {{100, 100}, {400, 300}};
    std::vector<CountedRef<ImageTile>> results;
    scaleTrilinearMulti(source, sizes, [&](CountedRef<ImageTile> tile) { results.push_back(tile); }, 2);
    EXPECT_EQ(sizes, (std::vector<Vector2i>{{400, 300}, {100, 100}}));
    ASSERT_EQ(results.size(), 2u);

    // 1600 x 1200 -> 800 x 600 -> 400 x 300 (delivered) -> 200 x 150 -> 100 x 100 (delivered)
    CountedRef<const ImageBuffer> buffer = test::patternBuffer({1600, 1200}, PixelFormat::rgb24u);
    const auto quarter = scaleBilinear(scaleBilinear(buffer, {800, 600}), {400, 300});
    // The last step is no halving: half of 200 x 150 would be 100 x 75, too low for a height of
    // 100, so 200 x 150 goes straight to 100 x 100.
    const auto last = scaleBilinear(scaleBilinear(quarter, {200, 150}), {100, 100});
    EXPECT_TRUE(test::samePixels(pixelsOf(results[0]), *quarter));
    EXPECT_TRUE(test::samePixels(pixelsOf(results[1]), *last));
}

// When the next size halves the picture a size's first step reads, both are
// made from one reading of it: the pixels stay those of the steps one by one,
// for tiles and for buffers, on one thread and on several.
TEST(TileScaling, SharedReadingsGiveThePixelsOfTheStepsOneByOne)
{
    struct Case {
        PixelFormat format;
        Vector2i from;
        std::vector<Vector2i> sizes;
    };
    const Case cases[] = {
        {PixelFormat::bgr24u, {2250, 1500}, {{1536, 1024}, {384, 256}}},
        {PixelFormat::bgr24u, {45, 30}, {{31, 21}, {7, 5}}},
        {PixelFormat::rgba32u, {101, 77}, {{60, 50}, {20, 15}, {9, 7}}},
        {PixelFormat::bgra32u, {3, 40}, {{2, 30}, {1, 9}}},
        {PixelFormat::rgba128f, {45, 30}, {{31, 21}, {7, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(pixelFormatName(c.format)) + " " + toString(c.from));
        const CountedRef<const ImageBuffer> buffer = test::patternBuffer(c.from, c.format);
        // Each size from the halving chain, each step on its own.
        std::vector<CountedRef<const ImageBuffer>> expected;
        // Kept from one size to the next, so each size goes on where the previous one stopped.
        // This needs the sizes of a case listed largest first.
        CountedRef<const ImageBuffer> chain = buffer;
        for (const Vector2i size : c.sizes) {
            // Halves only while both sides stay above the wanted size. From 2250 x 1500 to 384 x
            // 256 that gives 1125 x 750 and then 562 x 375, where 768 < 562 fails. For 1536 x 1024
            // it halves nothing, so both sizes start from the source.
            while (2 * size.x() < chain->width() && 2 * size.y() < chain->height())
                chain = scaleBilinear(chain, chain->size() / 2);
            // The remaining steps work on a separate reference, so they never become the input of
            // the next size.
            CountedRef<const ImageBuffer> stepped = chain;
            for (const Vector2i step : trilinearSteps(chain->size(), size))
                stepped = scaleBilinear(stepped, step);
            expected.push_back(stepped);
        }
        for (unsigned threads : {1u, 3u}) {
            std::vector<Vector2i> sizes = c.sizes;
            std::vector<CountedRef<ImageTile>> tiles;
            scaleTrilinearMulti(
                CountedRef<ImageTile>::create(buffer->convertTo(c.format), ImageRenderFlags{}), sizes,
                [&](CountedRef<ImageTile> tile) { tiles.push_back(tile); }, threads);
            std::vector<CountedRef<const ImageBuffer>> buffers;
            sizes = c.sizes;
            scaleTrilinearMulti(
                buffer, sizes, [&](CountedRef<const ImageBuffer> b) { buffers.push_back(b); }, threads);
            ASSERT_EQ(tiles.size(), expected.size());
            ASSERT_EQ(buffers.size(), expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i) {
                EXPECT_TRUE(test::samePixels(pixelsOf(tiles[i]), *expected[i])) << "tile " << i << ", " << threads;
                EXPECT_TRUE(test::samePixels(*buffers[i], *expected[i])) << "buffer " << i << ", " << threads;
            }
        }
    }
}

TEST(TileScaling, UnchangedSizesGiveTheSourceTile)
{
    auto source = patternTile({40, 30});
    EXPECT_EQ(scaleBilinear(source, {40, 30}).get(), source.get());
    EXPECT_EQ(scaleTrilinear(source, {40, 30}).get(), source.get());
    std::vector<Vector2i> sizes = {{40, 30}};
    // Plain pointers are enough, since the one tile expected here is held by source. Comparing
    // addresses shows that no equal copy was made.
    std::vector<ImageTile*> results;
    scaleTrilinearMulti(source, sizes, [&](CountedRef<ImageTile> tile) { results.push_back(tile.get()); });
    EXPECT_EQ(results, std::vector<ImageTile*>{source.get()});
}

TEST(TileScaling, ResultsTakeTheFormatOfTheSourcesStorage)
{
    auto other = CountedRef<test::OtherStorage>::create(Vector2i{8, 8}, PixelFormat::rgba64u);
    // With one colour everywhere, averaging changes nothing, so any pixel of the result can be
    // compared exactly with any pixel of the source.
    other->pixels().clear(RGBColor{0.25f, 0.5f, 0.75f, 1});
    auto source = CountedRef<ImageTile>::create(CountedRef<ImageStorage2D>(other));
    auto half = scaleTrilinear(source, {4, 4});
    EXPECT_EQ(half->internalFormat(), PixelFormat::rgba64u);
    EXPECT_EQ(pixelsOf(half).getPixel(3, 3), other->pixels().getPixel(0, 0));
}

TEST(TileScaling, BadSizesAreRefusedBeforeScaling)
{
    auto source = patternTile({20, 20});
    // The good size comes first: scaling that checked each size only on reaching it would have
    // delivered 10 x 10 before throwing, and calls would be 1.
    std::vector<Vector2i> sizes = {{10, 10}, {-1, 5}};
    int calls = 0;
    EXPECT_THROW(scaleTrilinearMulti(source, sizes, [&](CountedRef<ImageTile>) { ++calls; }), std::invalid_argument);
    EXPECT_EQ(calls, 0);
    EXPECT_THROW(scaleBilinear(source, {0, 4}), std::invalid_argument);
}

} // namespace
} // namespace quillo
