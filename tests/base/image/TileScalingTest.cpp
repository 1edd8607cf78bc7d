#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "base/image/BilinearScaling.h"
#include "base/image/TileScaling.h"
#include "base/image/support/TestStorages.h"

namespace quillo {
namespace {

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
    std::vector<Vector2i> sizes = {{100, 100}, {400, 300}};
    std::vector<CountedRef<ImageTile>> results;
    scaleTrilinearMulti(source, sizes, [&](CountedRef<ImageTile> tile) { results.push_back(tile); }, 2);
    EXPECT_EQ(sizes, (std::vector<Vector2i>{{400, 300}, {100, 100}}));
    ASSERT_EQ(results.size(), 2u);

    // 1600 x 1200 -> 800 x 600 -> 400 x 300 (delivered) -> 200 x 150 -> 100 x 100 (delivered)
    CountedRef<const ImageBuffer> buffer = test::patternBuffer({1600, 1200}, PixelFormat::rgb24u);
    const auto quarter = scaleBilinear(scaleBilinear(buffer, {800, 600}), {400, 300});
    const auto last = scaleBilinear(scaleBilinear(quarter, {200, 150}), {100, 100});
    EXPECT_TRUE(test::samePixels(pixelsOf(results[0]), *quarter));
    EXPECT_TRUE(test::samePixels(pixelsOf(results[1]), *last));
}

TEST(TileScaling, UnchangedSizesGiveTheSourceTile)
{
    auto source = patternTile({40, 30});
    EXPECT_EQ(scaleBilinear(source, {40, 30}).get(), source.get());
    EXPECT_EQ(scaleTrilinear(source, {40, 30}).get(), source.get());
    std::vector<Vector2i> sizes = {{40, 30}};
    std::vector<ImageTile*> results;
    scaleTrilinearMulti(source, sizes, [&](CountedRef<ImageTile> tile) { results.push_back(tile.get()); });
    EXPECT_EQ(results, std::vector<ImageTile*>{source.get()});
}

TEST(TileScaling, ResultsTakeTheFormatOfTheSourcesStorage)
{
    auto other = CountedRef<test::OtherStorage>::create(Vector2i{8, 8}, PixelFormat::rgba64u);
    other->pixels().clear(RGBColor{0.25f, 0.5f, 0.75f, 1});
    auto source = CountedRef<ImageTile>::create(CountedRef<ImageStorage2D>(other));
    auto half = scaleTrilinear(source, {4, 4});
    EXPECT_EQ(half->internalFormat(), PixelFormat::rgba64u);
    EXPECT_EQ(pixelsOf(half).getPixel(3, 3), other->pixels().getPixel(0, 0));
}

TEST(TileScaling, BadSizesAreRefusedBeforeScaling)
{
    auto source = patternTile({20, 20});
    std::vector<Vector2i> sizes = {{10, 10}, {-1, 5}};
    int calls = 0;
    EXPECT_THROW(scaleTrilinearMulti(source, sizes, [&](CountedRef<ImageTile>) { ++calls; }), std::invalid_argument);
    EXPECT_EQ(calls, 0);
    EXPECT_THROW(scaleBilinear(source, {0, 4}), std::invalid_argument);
}

} // namespace
} // namespace quillo
