/*
 * Checks that image tiles report their size and format, drop extra storages when they are copied
 * from or written to, and leave the storage manager when they die; the rest checks the arithmetic
 * of tile layouts. The storage tests start from a tile with two storages, run one operation and
 * count what remains by enumeration. Registration is state shared through imageStorageManager(),
 * which is asked directly about a tile. The layout tests create no tiles and compare plain integer
 * rectangles.
 */
#include <gtest/gtest.h>

#include "base/image/ImageTile.h"
#include "base/image/TileLayout.h"
#include "base/image/support/TestStorages.h"

namespace quillo {
namespace {

int storageCount(const BaseImageTile& tile)
{
    int count = 0;
    enumerateStorages(tile, [&](const CountedRef<const BaseImageStorage>&) { ++count; });
    return count;
}

// A tile holding its buffer storage and a converted copy in the other class.
CountedRef<ImageTile> tileWithSecondary(Vector2i size)
{
    auto tile = CountedRef<ImageTile>::create(test::patternBuffer(size, PixelFormat::rgba32u), ImageRenderFlags{});
    auto converted = CountedRef<test::OtherStorage>::create(
        CountedRef<const BaseImageStorage>(tile->getStorage<BufferImageStorage2D>(false)));
    DelayedStorageRelease release;
    imageStorageManager()->addStorage(*tile, test::OtherStorage::staticTypeID(), converted, false, false, release);
    return tile;
}

TEST(ImageTile, DescribesItself)
{
    auto tile = CountedRef<ImageTile>::create(CountedRef<ImageBuffer>::create(640, 480, PixelFormat::bgr24u),
                                              ImageRenderFlags{});
    EXPECT_EQ(tile->size(), (Vector2i{640, 480}));
    EXPECT_EQ(tile->dimension(), 2u);
    // A flat tile reports a depth of 0, not 1, in its three-dimensional size.
    EXPECT_EQ(tile->size3D(), (Vector3i{640, 480, 0}));
    EXPECT_EQ(tile->internalFormat(), PixelFormat::bgr24u);

    auto cube = CountedRef<ImageTile3D>::create(CountedRef<ImageBuffer3D>::create(Vector3i{9, 9, 9}, PixelFormat::rgba64f),
                                                ImageRenderFlags{});
    EXPECT_EQ(cube->size3D(), (Vector3i{9, 9, 9}));
    EXPECT_EQ(cube->getStorage(false)->typeID(), "BufferImageStorage!3LU");
}

TEST(ImageTile, CreateTileKeepsOnlyTheStorageAskedFor)
{
    auto tile = tileWithSecondary({16, 16});
    ASSERT_EQ(storageCount(*tile), 2);
    auto made = tile->createTile({5, 7});
    // The count is taken on the old tile, not on the new one: asking for a new tile leaves the old
    // one with a single storage.
    EXPECT_EQ(storageCount(*tile), 1);
    EXPECT_EQ(made->size(), (Vector2i{5, 7}));
    EXPECT_EQ(made->internalFormat(), PixelFormat::rgba32u);
}

TEST(ImageTile, CopyFromWritesTheRectangleAndDropsOtherStorages)
{
    auto target = tileWithSecondary({16, 16});
    auto source = CountedRef<ImageTile>::create(test::patternBuffer({16, 16}, PixelFormat::rgba32u, 77),
                                                ImageRenderFlags{});
    // Copies a 6 x 4 block from (1, 2) in the source to (10, 12) in the target. The block ends at
    // 16 in both directions, so the check below needs no upper bounds.
    target->copyFrom(source, {1, 2}, {10, 12}, {6, 4});
    EXPECT_EQ(storageCount(*target), 1);

    auto pixels = target->getStorage<BufferImageStorage2D>(false)->buffer();
    // Made with the same arguments as the target's own buffer, so it supplies the pixels expected
    // outside the copied block.
    auto original = test::patternBuffer({16, 16}, PixelFormat::rgba32u);
    auto from = source->getStorage<BufferImageStorage2D>(false)->buffer();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // The offsets differ by (9, 10), so target pixel (10, 12) is compared with source
            // pixel (1, 2).
            const bool copied = x >= 10 && y >= 12;
            EXPECT_EQ(pixels->getPixel(x, y), copied ? from->getPixel(x - 9, y - 10) : original->getPixel(x, y))
                << x << "," << y;
        }
}

TEST(ImageTile, DestructionUnregisters)
{
    const BaseImageTile* address;
    {
        auto tile = CountedRef<ImageTile>::create(CountedRef<ImageBuffer>::create(4, 4, PixelFormat::rgba32u),
                                                  ImageRenderFlags{});
        // The raw pointer holds no reference count, so the tile dies at the closing brace.
        address = tile.get();
        EXPECT_TRUE(imageStorageManager()->isRegistered(*address));
    }
    EXPECT_FALSE(imageStorageManager()->isRegistered(*address));
}

struct LayoutCase {
    Vector2i origin, tileSize, imageSize;
    Vector2i tileCount;
    Recti firstTile;
};

TEST(TileLayout, CountsAndPlacesTiles)
{
    // Rectangles are lower and upper corners. With origin -5000 and tiles of 4096, one whole tile
    // and 904 pixels of the next lie before the image, so the first tile runs from -904 to 3192.
    // An image 100 wide needs that tile alone; one 4000 wide reaches a second. A zero tile width
    // gives no tiles in either direction, and 513 rows over 256 need a third row of tiles.
    const LayoutCase cases[] = {
        {{-5000, 0}, {4096, 4096}, {100, 100}, {1, 1}, {{-904, 0}, {3192, 4096}}},
        {{-5000, 0}, {4096, 4096}, {4000, 100}, {2, 1}, {{-904, 0}, {3192, 4096}}},
        {{0, 0}, {0, 4096}, {100, 100}, {0, 0}, {{0, 0}, {0, 4096}}},
        {{0, 0}, {256, 256}, {512, 513}, {2, 3}, {{0, 0}, {256, 256}}},
        {{0, 0}, {256, 256}, {0, 0}, {0, 0}, {{0, 0}, {256, 256}}},
    };
    for (const LayoutCase& c : cases) {
        TileLayout layout(c.origin, c.tileSize, c.imageSize);
        EXPECT_EQ(layout.tileCount(), c.tileCount) << c.imageSize.x() << "x" << c.imageSize.y();
        EXPECT_EQ(layout.getTileRect({0, 0}), c.firstTile) << c.imageSize.x() << "x" << c.imageSize.y();
    }
    TileLayout layout({-5000, 0}, {4096, 4096}, {100, 100});
    // Whole skipped tiles and the remainder are reported apart: 5000 = 1 * 4096 + 904.
    EXPECT_EQ(layout.firstGridTile(), (Vector2i{1, 0}));
    EXPECT_EQ(layout.tileOffset(), (Vector2i{904, 0}));
}

TEST(TileLayout, SubLayoutCountsTheTilesMeetingTheRectangle)
{
    TileLayout source({0, 0}, {4096, 4096}, {10000, 10000});
    // The tile border at 4096 lies 96 pixels into this rectangle, so a piece of only 200 x 200
    // still meets two tiles in each direction.
    TileLayout sub = source.getSubLayout({{4000, 4000}, {4200, 4200}});
    EXPECT_EQ(sub.origin(), (Vector2i{-4000, -4000}));
    EXPECT_EQ(sub.imageSize(), (Vector2i{200, 200}));
    EXPECT_EQ(sub.tileCount(), (Vector2i{2, 2}));
    EXPECT_EQ(sub.getTileRect({1, 1}), (Recti{{96, 96}, {4192, 4192}}));
}

TEST(TileLayoutDeathTest, RefusesPositiveOriginsAndOutsideRectangles)
{
    // Zero is accepted for origins and tile sizes, as the cases above show. The values here lie
    // one step beyond the limits: 1, -1, and a rectangle one pixel too wide.
    EXPECT_DEATH(TileLayout({1, 0}, {16, 16}, {16, 16}), "origin must not be positive");
    EXPECT_DEATH(TileLayout({0, 0}, {16, -1}, {16, 16}), "tile size must not be negative");
    EXPECT_DEATH(TileLayout({0, 0}, {16, 16}, {16, 16}).getSubLayout({{0, 0}, {17, 16}}), "outside");
}

} // namespace
} // namespace quillo
