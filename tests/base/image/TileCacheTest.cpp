/*
 * Checks which tiles a cost-limited cache keeps, replaces and evicts, and how it tells its entries
 * apart. The fixture's cache has room for three tiles of cost 64, so inserting a fourth reveals
 * which entry was the oldest. Revisions decide whether an insertion replaces an entry, and lookups
 * by getTile also change the order of eviction. Later tests drop the source to check that the
 * cache neither keeps it alive nor confuses it with a new one at the same address.
 */
#include <gtest/gtest.h>

#include "base/image/TileCache.h"
#include "base/image/support/GridSource.h"

namespace quillo {
namespace {

using test::GridSource;

CountedRef<ImageTile> smallTile() // 4 x 4 rgba32u: costs 64
{
    return CountedRef<ImageTile>::create(CountedRef<ImageBuffer>::create(4, 4, PixelFormat::rgba32u), ImageRenderFlags{});
}

// Holds three small tiles.
class TileCacheTest : public ::testing::Test {
protected:
    // Asks contains instead of getTile, because a getTile lookup would itself refresh the entry.
    // The rectangle part {-1, -1} belongs to tiles cached by index.
    bool cached(Vector2i index) { return cache.contains(TileCache::CacheKey{source, index, {-1, -1}}); }

    TileCache cache{3 * 64.0};
    CountedRef<ImageSource2D> source = CountedRef<GridSource>::create(Vector2i{4, 4}, Vector2i{64, 64});
};

TEST_F(TileCacheTest, AnEqualOrOlderRevisionKeepsTheEntryAndItsPlace)
{
    auto first = smallTile();
    cache.cacheTile(source, {0, 0}, 5, first);
    cache.cacheTile(source, {1, 0}, 5, smallTile());
    cache.cacheTile(source, {0, 0}, 5, smallTile());
    cache.cacheTile(source, {0, 0}, 4, smallTile());
    EXPECT_EQ(cache.getTile(source, Vector2i{0, 0}).get(), first.get());

    // A second cache is used because the lookup above has refreshed the entry in the first. Here
    // tiles 0, 1 and 2 fill the cache, storing 0 again at revision 5 does not move it, and tile 3
    // therefore pushes out 0.
    TileCache other{3 * 64.0};
    other.cacheTile(source, {0, 0}, 5, smallTile());
    other.cacheTile(source, {1, 0}, 5, smallTile());
    other.cacheTile(source, {2, 0}, 5, smallTile());
    other.cacheTile(source, {0, 0}, 5, smallTile());
    other.cacheTile(source, {3, 0}, 5, smallTile());
    EXPECT_FALSE(other.contains(TileCache::CacheKey{source, {0, 0}, {-1, -1}})) << "still the oldest";
    EXPECT_TRUE(other.contains(TileCache::CacheKey{source, {1, 0}, {-1, -1}}));
}

TEST_F(TileCacheTest, ANewerRevisionReplacesAndRefreshes)
{
    cache.cacheTile(source, {0, 0}, 1, smallTile());
    cache.cacheTile(source, {1, 0}, 1, smallTile());
    cache.cacheTile(source, {2, 0}, 1, smallTile());
    auto newer = smallTile();
    cache.cacheTile(source, {0, 0}, 2, newer);
    // The cost of the replaced tile must be taken off, or the total would be 256 and force an
    // eviction.
    EXPECT_EQ(cache.costs(), 3 * 64.0);
    // Replacement made tile 0 the newest, so tile 1 is now the oldest and has to go.
    cache.cacheTile(source, {3, 0}, 1, smallTile());
    EXPECT_TRUE(cached({0, 0}));
    EXPECT_FALSE(cached({1, 0}));
    EXPECT_EQ(cache.getTile(source, Vector2i{0, 0}, 2).get(), newer.get());
}

TEST_F(TileCacheTest, ALookupOfAnotherRevisionGivesNothingButRefreshes)
{
    cache.cacheTile(source, {0, 0}, 1, smallTile());
    cache.cacheTile(source, {1, 0}, 1, smallTile());
    cache.cacheTile(source, {2, 0}, 1, smallTile());
    // The entry has revision 1, so a request for 2 finds nothing yet does not remove it; the
    // lookup without a revision still returns it.
    EXPECT_FALSE(cache.getTile(source, Vector2i{0, 0}, 2));
    EXPECT_TRUE(cache.getTile(source, Vector2i{0, 0}));
    cache.cacheTile(source, {3, 0}, 1, smallTile());
    EXPECT_TRUE(cached({0, 0}));
    EXPECT_FALSE(cached({1, 0}));
}

TEST_F(TileCacheTest, KeysOfIndicesRectanglesAndSourcesAreDistinct)
{
    // Four tiles cost 256, more than the fixture's 192, so the default capacity is used. The tiles
    // share revision 0 and the corner or index (3, 4), which leaves the kind of key, the
    // rectangle's extent and the source to tell them apart.
    TileCache roomy;
    auto other = CountedRef<ImageSource2D>(CountedRef<GridSource>::create(Vector2i{4, 4}, Vector2i{64, 64}));
    auto byIndex = smallTile(), byRect = smallTile(), byWiderRect = smallTile(), byOther = smallTile();
    roomy.cacheTile(source, {3, 4}, 0, byIndex);
    roomy.cacheTile(source, Recti{{3, 4}, {7, 8}}, 0, byRect);
    roomy.cacheTile(source, Recti{{3, 4}, {9, 8}}, 0, byWiderRect);
    roomy.cacheTile(other, {3, 4}, 0, byOther);
    EXPECT_EQ(roomy.getTile(source, Vector2i{3, 4}, 0).get(), byIndex.get());
    EXPECT_EQ(roomy.getTile(source, Recti{{3, 4}, {7, 8}}, 0).get(), byRect.get());
    EXPECT_EQ(roomy.getTile(source, Recti{{3, 4}, {9, 8}}).get(), byWiderRect.get());
    EXPECT_EQ(roomy.getTile(other, Vector2i{3, 4}, 0).get(), byOther.get());
}

TEST_F(TileCacheTest, AnOversizedTileEmptiesTheCacheAndStays)
{
    cache.cacheTile(source, {0, 0}, 0, smallTile());
    cache.cacheTile(source, {1, 0}, 0, smallTile());
    auto big = CountedRef<ImageTile>::create(CountedRef<ImageBuffer>::create(16, 16, PixelFormat::rgba32u),
                                             ImageRenderFlags{});
    // This tile costs 1024 against a limit of 192. The others are evicted, but the new entry
    // stays, so the total can exceed the limit while one tile is held.
    cache.cacheTile(source, {2, 0}, 0, big);
    EXPECT_FALSE(cached({0, 0}));
    EXPECT_FALSE(cached({1, 0}));
    EXPECT_EQ(cache.getTile(source, Vector2i{2, 0}).get(), big.get());
    EXPECT_EQ(cache.costs(), 16.0 * 16 * 4);
}

TEST_F(TileCacheTest, TheCacheDoesNotKeepSourcesAlive)
{
    CountedWeakRef<ImageSource2D> weak(source);
    cache.cacheTile(source, {0, 0}, 0, smallTile());
    // Drops the test's own reference; a strong one inside the cache would let the weak reference
    // still lock.
    source.reset();
    EXPECT_FALSE(weak.lock());
}

TEST_F(TileCacheTest, ANewSourceAtADeadSourcesAddressFindsNothing)
{
    TileCache roomy;
    const void* address = source.get();
    roomy.cacheTile(source, {0, 0}, 0, smallTile());
    source.reset();
    std::vector<CountedRef<ImageSource2D>> sources;
    // The sources are kept in the vector so that each attempt gets a different address, until one
    // lands on the old one. The saved address is compared and not followed.
    for (int i = 0; i < 100 && (sources.empty() || sources.back().get() != address); ++i)
        sources.push_back(CountedRef<GridSource>::create(Vector2i{4, 4}, Vector2i{64, 64}));
    if (sources.back().get() != address)
        GTEST_SKIP() << "no source was made at the old address";
    EXPECT_FALSE(roomy.getTile(sources.back(), Vector2i{0, 0}));
    EXPECT_FALSE(roomy.getTile(sources.back(), Vector2i{0, 0}, 0));
    auto fresh = smallTile();
    // Index and revision equal those of the dead source's entry. If that entry still counted as a
    // match, the rule for equal revisions would keep the old tile and this one would be refused.
    roomy.cacheTile(sources.back(), {0, 0}, 0, fresh);
    EXPECT_EQ(roomy.getTile(sources.back(), Vector2i{0, 0}, 0).get(), fresh.get());
}

// Claims a block-compressed format, whose pixel size is unknown.
class CompressedStorage final : public ImageStorage2D {
public:
    std::string_view typeID() const override { return "CompressedStorage"; }
    ImageRenderFlags renderFlags() const override { return {}; }
    void renderFlags(ImageRenderFlags) override {}
    PixelFormat internalFormat() const override { return PixelFormat::rgbDXT1; }
    bool canReadPixels() const override { return false; }
    // The size is not zero, so a cost of 0 for this storage comes from its unknown pixel size.
    Vector2i size() const override { return {64, 64}; }
    void readPixels(const CountedRef<ImageBuffer>&, Vector2i) const override {}
    void writePixels(const CountedRef<const ImageBuffer>&, Vector2i) override {}
    CountedRef<ImageStorage2D> createCompatibleStorage(Vector2i) const override { return {}; }
};

TEST(TileCacheCosts, CountOneStorageOfKnownPixelSize)
{
    auto compressed = CountedRef<ImageTile>::create(CountedRef<ImageStorage2D>(CountedRef<CompressedStorage>::create()));
    // The key is left empty because the estimate is taken from the tile: 0 bytes per pixel give 0
    // here, and 4 * 4 * 4 gives 64 below.
    EXPECT_EQ(TileCache::estimateCosts({}, {compressed, 0}), 0.0);
    EXPECT_EQ(TileCache::estimateCosts({}, {smallTile(), 0}), 64.0);
}

} // namespace
} // namespace quillo
