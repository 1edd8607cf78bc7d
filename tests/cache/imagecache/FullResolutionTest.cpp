// Requests served as tiled images over the file (very large sizes and RAW
// files at full resolution), their place in the RAM budget, and the colour
// accuracy of the workers' sRGB path. Every fixture is written by the test.
#include <gtest/gtest.h>

#include "base/image/BufferImageStorage.h"
#include "base/image/TileScaling.h"
#include "base/image/TileScheduler.h"
#include "cache/imagecache/ImageCache.h"
#include "imageio/ImageLoader.h"
#include "imageio/ImageSaver.h"
#include "imageio/jpeg/JPEGEncoder.h"
#include "imageio/raw/DngWriter.h"
#include "imageio/tiled/IOImageSource2D.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "support/TempDir.h"

namespace quillo::test::full_resolution_test {
namespace {

// Only the last byte varies, so ids made here are equal exactly when n is equal. That holds as
// long as a default ULID has the same bytes 1 to 14 each time.
ULID idOf(std::uint8_t n)
{
    ULID id;
    id.data[0] = 9;
    id.data[15] = n;
    return id;
}

// Judged by the dynamic type of the image's source: a source of any other type gives false, as the
// cast then yields null.
bool isTiledOverFile(const Image2D& image)
{
    return dynamic_cast<const IOImageSource2D*>(image.source().get()) != nullptr;
}

// Works only for a tile held as a BufferImageStorage2D, and neither the tile nor the storage is
// checked. Callers test the tile for null first, as expectSamePixels does.
CountedRef<const ImageBuffer> bufferOf(const CountedRef<ImageTile>& tile)
{
    return tile->getStorage<BufferImageStorage2D>(true)->buffer();
}

// The file decoded whole into the working space.
CountedRef<ImageTile> decodeWhole(const std::filesystem::path& file, ColorFormat format = ColorFormat::normal)
{
    ImageLoadSettings settings;
    settings.colorFormat = format;
    return loadImage(VirtualPath(URL::fromNativePath(file).toString()), NullMetadataHandler::inst, settings).image;
}

// Takes the worst of the three channels rather than a sum, so a shift in one channel is not
// averaged away by the other two. Alpha is not looked at.
float largestDifference(const RGBColor& a, const RGBColor& b)
{
    return std::max({std::abs(a.r() - b.r()), std::abs(a.g() - b.g()), std::abs(a.b() - b.b())});
}

// Pixels of the image (through its tiles) against the whole decode, sampled.
void expectSamePixels(const Image2D& image, const CountedRef<ImageTile>& whole)
{
    // A failed ASSERT leaves only this helper, and the calling test carries on. Both checks must
    // come before the loops, which read the two buffers at the same coordinates.
    ASSERT_TRUE(whole);
    ASSERT_EQ(image.size(), whole->size());
    // The scheduler is installed just for the extraction and removed on both ways out. Without the
    // catch, an exception would leave it installed for the tests that follow in the same process.
    installTileScheduler();
    CountedRef<const ImageBuffer> tiled;
    try {
        tiled = extractAsImageBuffer(image);
    } catch (...) {
        removeTileScheduler();
        throw;
    }
    removeTileScheduler();
    const auto reference = bufferOf(whole);
    float worst = 0;
    // Steps of 7 and 13 keep the comparison short while still covering the whole picture: 9000 x
    // 60 gives 693 columns in 9 rows, 6237 samples.
    for (int y = 0; y < image.size().y(); y += 7)
        for (int x = 0; x < image.size().x(); x += 13)
            worst = std::max(worst, largestDifference(tiled->getPixel(x, y), reference->getPixel(x, y)));
    // The two paths need not agree bit for bit. On a scale of 0 to 1 the limit is about half of
    // one 8-bit step (1/255 is roughly 0.0039).
    EXPECT_LT(worst, 0.002f);
}

// Red rises by one every 40 columns, so at width 9000 it ends at 8999 / 40 = 224 and never wraps.
// Green rises by 4 a row and starts again at 0 after 64 rows, which the 200-row picture reaches
// and the 60-row one does not. Tiles put in the wrong place would therefore show up as wrong
// colours.
std::filesystem::path writeJPEG(const TempDir& dir, const std::string& name, int width, int height)
{
    auto bytes = encodeJPEG(width, height, 3,
                            [&](int y, std::span<std::uint8_t> row) {
                                for (int x = 0; x < width; ++x) {
                                    row[3 * x] = std::uint8_t(x / 40);
                                    row[3 * x + 1] = std::uint8_t(y * 4);
                                    row[3 * x + 2] = 128;
                                }
                            },
                            {});
    return dir.write(name, std::string(bytes.begin(), bytes.end()));
}

TEST(ImageCacheTiled, RequestsAbove8192PixelsGiveATiledImageOverTheFile)
{
    TempDir dir;
    const auto wide = writeJPEG(dir, "wide.jpg", 9000, 60);
    const auto broken = dir.write("broken.jpg", "not a picture at all");
    runInLoop([&] {
        LogCapture log;
        ImageCache cache(dir.path() / "cache", {}, 1);
        ImageData data = cache.load(idOf(1), urlNode(wide), {9000, 60});
        ASSERT_TRUE(data.image);
        EXPECT_TRUE(isTiledOverFile(data.image));
        EXPECT_EQ(data.meta.imageSize, Vector2i(9000, 60));
        expectSamePixels(data.image, decodeWhole(wide));
        // Not through the workers, and kept in RAM at the fixed small cost.
        EXPECT_EQ(cache.fileDecodes(), 0u);
        EXPECT_TRUE(cache.isMissingThumbnail(idOf(1), 0));
        // The total equals one fixed cost, so the cache holds this one entry and nothing else was
        // charged for the load.
        EXPECT_EQ(cache.ramCache()->costs(), RamImageCache::tiledFileImageCost);
        // Equal sources mean that the second request got the very object kept in RAM, not a second
        // source over the same file.
        EXPECT_EQ(cache.load(idOf(1), urlNode(wide), {9000, 60}).image.source(), data.image.source());

        // A file that cannot be opened gives neither an image nor a record.
        ImageData none = cache.load(idOf(2), urlNode(broken), {8193, 10});
        // The request is one pixel over the 8192 limit, so it takes the tiled path too. The
        // failure must come back as an empty result and a log line, not as an exception.
        EXPECT_FALSE(none.image);
        EXPECT_TRUE(none.meta.empty());
        EXPECT_TRUE(log.contains("Failed to open IO image source for "));
        EXPECT_FALSE(cache.ramCache()->contains(idOf(2)));
        cache.shutdown();
    });
}

TEST(ImageCacheTiled, FullResolutionRawIsTiledOnlyWhileDevelopingIsOn)
{
    TempDir dir;
    // Only the preview size is set; the table below relies on the recipe's own picture size being
    // 768 x 512. The preview has a quarter of that width and height, so pixels taken from it would
    // not pass for the developed picture.
    DngRecipe recipe;
    recipe.previewWidth = 192;
    recipe.previewHeight = 128;
    const auto bytes = writeDng(recipe);
    const auto dng = dir.write("photo.dng", std::string(bytes.begin(), bytes.end()));
    const auto jpeg = writeJPEG(dir, "photo.jpg", 300, 200);
    struct Case {
        const char* name;
        std::filesystem::path file;
        Vector2i size;
        bool develop;
        bool tiled;
    };
    // The first row meets all three conditions: a RAW file, its full size, and developing switched
    // on. Each later row breaks exactly one of them, so a wrong result points to the condition
    // that was ignored.
    const Case cases[] = {
        {"RAW at full size, developing", dng, {768, 512}, true, true},
        {"RAW at full size, not developing", dng, {768, 512}, false, false},
        {"RAW below full size, developing", dng, {384, 256}, true, false},
        {"JPEG at full size, developing", jpeg, {300, 200}, true, false},
    };
    runInLoop([&] {
        std::uint8_t n = 10;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // A new cache without a directory for each row, so no thumbnail or RAM image from one
            // row can answer the next.
            ImageCache cache({}, {}, 1);
            cache.developFullResRaw(c.develop);
            ImageData data = cache.load(idOf(++n), urlNode(c.file), c.size);
            ASSERT_TRUE(data.image);
            EXPECT_EQ(data.image.size(), c.size);
            EXPECT_EQ(isTiledOverFile(data.image), c.tiled);
            if (c.tiled)
                expectSamePixels(data.image, decodeWhole(c.file)); // the developed RAW, not its preview
            cache.shutdown();
        }
    });
}

TEST(ImageCacheTiled, SwitchingRawDevelopmentDropsOnlyFullResolutionImages)
{
    runInLoop([&] {
        auto tile = [](int w, int h) {
            return CountedRef<ImageTile>::create(CountedRef<ImageBuffer>::create(w, h, PixelFormat::bgr24u),
                                                 ImageRenderFlags{});
        };
        ImageCache cache({}, {}, 1);
        RamImageCache& ram = *cache.ramCache();
        // The second argument is the full-resolution size, the same for both inserts. The first
        // tile is at that size and the second at half of it, so the switch should drop the first
        // and keep the second.
        ram.insert(idOf(1), {64, 48}, tile(64, 48), false);
        ram.insert(idOf(1), {64, 48}, tile(32, 24), false);
        // The same value again changes nothing.
        cache.developFullResRaw(false);
        EXPECT_TRUE(ram.get(idOf(1), {64, 48}, false));
        cache.developFullResRaw(true);
        EXPECT_TRUE(cache.developFullResRaw());
        EXPECT_FALSE(ram.get(idOf(1), {64, 48}, false));
        EXPECT_TRUE(ram.get(idOf(1), {32, 24}, false));
        // Put back so that repeating the value true has something to drop; the image surviving
        // shows that only a change of value clears.
        ram.insert(idOf(1), {64, 48}, tile(64, 48), false);
        cache.developFullResRaw(true);
        EXPECT_TRUE(ram.get(idOf(1), {64, 48}, false));
        cache.shutdown();
    });
}

TEST(ImageCache, ResultsAtTheFilesOwnSizeAreShownWithoutFiltering)
{
    TempDir dir;
    const auto jpeg = writeJPEG(dir, "small.jpg", 120, 80);
    runInLoop([&] {
        ImageCache cache({}, {}, 1);
        // At 120 x 80 the picture is shown pixel for pixel and should carry the nearest flag; at
        // 60 x 40 it is a reduced one and should not.
        for (auto [size, nearest] : {std::pair{Vector2i(120, 80), true}, std::pair{Vector2i(60, 40), false}}) {
            Image2D image = cache.load(idOf(3), urlNode(jpeg), size).image;
            ASSERT_TRUE(image);
            auto tile = image.source()->getStaticTile({0, 0});
            ASSERT_TRUE(tile);
            EXPECT_EQ(tile->getAnyStorageTarget()->renderFlags().contains(ImageRenderFlag::nearest), nearest);
        }
        cache.shutdown();
    });
}

TEST(RamImageCache, TiledFileImagesCostLittleAndShareTheBudget)
{
    runInLoop([&] {
        // The loader throws if it is ever called, so costing and inserting these images has to
        // work without opening a file.
        auto tiled = [] {
            auto source = CountedRef<IOImageSource2D>::create(
                [](const IOImageSource2D::PathLoader&) { throw std::runtime_error("no file"); }, Vector2i(20000, 20000),
                ImageLoadSettings{});
            return createImage(CountedRef<ImageSource2D>(source));
        };
        EXPECT_EQ(RamImageCache::costOf(tiled()), 256u);
        auto plain = CountedRef<ImageTile>::create(CountedRef<ImageBuffer>::create(1024, 683, PixelFormat::bgr24u),
                                                   ImageRenderFlags{});
        // 1024 x 683 is 699,392 pixels, charged at 8 bytes each, although the bgr24u buffer itself
        // has 3 bytes per pixel.
        EXPECT_EQ(RamImageCache::costOf(createImage(plain)), 5'595'136u);

        // Three images cost 3 x 256 = 768 and fit. A fourth would make 1024, over the budget of
        // 1000, so one has to go and the total returns to 768.
        RamImageCache ram(1000);
        for (std::uint8_t i = 1; i <= 3; ++i)
            ram.insert(idOf(i), {20000, 20000}, tiled(), false);
        EXPECT_EQ(ram.costs(), 768u);
        // This read has an effect the test needs: it makes 1 the most recently used entry. Without
        // it, 1 would be the one evicted below.
        EXPECT_TRUE(ram.get(idOf(1), {20000, 20000}, true));
        ram.insert(idOf(4), {20000, 20000}, tiled(), false);
        // The least recently used one went: 2, since 1 was touched.
        EXPECT_FALSE(ram.contains(idOf(2)));
        EXPECT_TRUE(ram.contains(idOf(1)));
        EXPECT_EQ(ram.costs(), 768u);
        ram.drop(idOf(1));
        EXPECT_EQ(ram.costs(), 512u);
    });
}

} // namespace
} // namespace quillo::test::full_resolution_test
