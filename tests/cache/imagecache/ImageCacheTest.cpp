/*
 * Follows image requests through ImageCache, from the file through decoding and the stored
 * thumbnails to the RAM cache, and tests the pieces it rests on: thumbnail sizes, the blob format,
 * the colour table and RAM eviction. The route a request took is read from counters: fileDecodes
 * tells whether a file had to be decoded, and a counting URL callback whether a file was asked for
 * at all. Some tests also take the source away, by deleting the photo or passing a null URL, so
 * that only stored data can answer. Fixtures are generated into a temporary directory that each
 * test makes for itself.
 */
#include "cache/imagecache/ImageCache.h"

#include <fstream>

#include <gtest/gtest.h>

#include "base/image/colour/ColorProfile.h"
#include "base/image/colour/ColorTransform.h"
#include "cache/imagecache/ThumbnailCodec.h"
#include "cache/imagecache/ThumbnailColours.h"
#include "core/runtime/Task.h"
#include "imageio/jpeg/JPEGEncoder.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "support/TempDir.h"

namespace quillo::test::image_cache_test {
namespace {

ULID idOf(std::uint8_t n)
{
    ULID id;
    id.data[0] = 3;
    id.data[15] = n;
    return id;
}

// Both gradients run over the full range whatever the size: at width 6000 the last column gives
// 5999 * 255 / 5999 = 255. The max keeps a picture one pixel wide or high from dividing by zero.
std::filesystem::path writeJPEG(const TempDir& dir, const std::string& name, int width, int height)
{
    auto bytes = encodeJPEG(width, height, 3,
                            [&](int y, std::span<std::uint8_t> row) {
                                for (int x = 0; x < width; ++x) {
                                    row[3 * x] = std::uint8_t(x * 255 / std::max(1, width - 1));
                                    row[3 * x + 1] = std::uint8_t(y * 255 / std::max(1, height - 1));
                                    row[3 * x + 2] = 128;
                                }
                            },
                            {});
    return dir.write(name, std::string(bytes.begin(), bytes.end()));
}

TEST(ThumbnailSizes, ShorterSideIsTheTargetButNeverLargerThanTheImage)
{
    // The shorter side, 4000, becomes 256 for index 0, and the longer one follows as 6000 * 256 /
    // 4000 = 384. Index 1 does the same with 1024.
    EXPECT_EQ(getThumbnailSize({6000, 4000}, 0), Vector2i(384, 256));
    EXPECT_EQ(getThumbnailSize({6000, 4000}, 1), Vector2i(1536, 1024));
    // The shorter side of 100 is already below both targets, so the picture keeps its size and is
    // not enlarged.
    EXPECT_EQ(getThumbnailSize({200, 100}, 0), Vector2i(200, 100));
    EXPECT_EQ(getThumbnailSize({200, 100}, 1), Vector2i(200, 100));
    // Here the longer side sets the limit of 8192. The other would shrink to 10 * 8192 / 100000,
    // about 0.8, and comes out as 1, so no side is ever 0.
    EXPECT_EQ(getThumbnailSize({100000, 10}, 1), Vector2i(8192, 1));
}

TEST(ThumbnailCodec, PeerBlobsAreCappedAndTheirFormatChecked)
{
    using namespace std::string_literals;
    EXPECT_NO_THROW(validatePeerThumbnailBlob("THF1\x02\xff\xd8\xff"s));
    // Format byte 3 with nothing after it is valid: it is the mark the cache stores for a file it
    // could not decode, as the corrupt file test shows.
    EXPECT_NO_THROW(validatePeerThumbnailBlob("THF1\x03"s));
    EXPECT_NO_THROW(validatePeerThumbnailBlob(""));
    // The first blob has a format byte that is not accepted. The second has an accepted one, but
    // its data does not start like a JPEG. The third has neither the header nor JPEG data.
    EXPECT_THROW(validatePeerThumbnailBlob("THF1\x07\xff\xd8\xff"s), std::runtime_error);
    EXPECT_THROW(validatePeerThumbnailBlob("THF1\x02PNG"s), std::runtime_error);
    EXPECT_THROW(validatePeerThumbnailBlob("not a jpeg"), std::runtime_error);
    // The blob starts like the accepted one above, so its size is what fails it: the 8 bytes of
    // header and JPEG start put it just over the maximum.
    EXPECT_THROW(validatePeerThumbnailBlob("THF1\x02\xff\xd8\xff"s + std::string(maxThumbnailBlobSize, 'x')),
                 std::runtime_error);
    // Only JPEG data is decoded: other formats and other bytes give no image.
    EXPECT_FALSE(decodeThumbnail({"\x89PNG\r\n", ThumbnailFormat::jpegSRGB}, {16, 16}));
    EXPECT_FALSE(decodeThumbnail({"RIFF....WEBP", ThumbnailFormat::webpAdobeRGB}, {16, 16}));
    EXPECT_FALSE(decodeThumbnail({"\xff\xd8\xff", static_cast<ThumbnailFormat>(7)}, {16, 16}));
}

// The table made from the transform gives its bytes for every colour it is asked.
TEST(ThumbnailCodec, TheColourTableGivesTheTransformsBytes)
{
    auto pixels = CountedRef<ImageBuffer>::create(Vector2i(512, 512), PixelFormat::bgr24u);
    // A fixed seed gives the same pixels in every run, so a mismatch can be reproduced.
    std::uint32_t seed = 11;
    for (int y = 0; y < 512; ++y)
        for (auto& byte : pixels->getScanline(y)) {
            seed = seed * 1664525u + 1013904223u;
            // Takes the top byte of the state, as the low bits of a generator of this kind repeat
            // after short periods. The unsigned multiplication wraps at 32 bits, which is well
            // defined.
            byte = std::uint8_t(seed >> 24);
        }
    // The corners of the colour cube too.
    for (int i = 0; i < 8; ++i)
        for (int c = 0; c < 3; ++c)
            pixels->getScanline(0)[3 * i + c] = (i >> c & 1) ? 255 : 0;
    // The direct transform is the reference. It must use the same profiles, pixel format and
    // intent as the shared table, or the bytes could differ without either being wrong.
    auto transform = createColorTransform(createSRGBProfile(), PixelFormat::bgr24u, createAdobeRGBProfile(),
                                          PixelFormat::bgr24u, ColorTransformIntent::perceptual);
    ASSERT_TRUE(transform);
    const auto expected = transform->transform(*pixels);
    const ThumbnailColours* colours = ThumbnailColours::shared();
    ASSERT_TRUE(colours);
    const auto actual = colours->convert(*pixels);
    for (int y = 0; y < 512; ++y) {
        const auto a = actual->getScanline(y), e = expected->getScanline(y);
        // The form with four iterators also fails if the two rows differ in length. Equality is
        // exact, with no tolerance for rounding.
        ASSERT_TRUE(std::equal(a.begin(), a.end(), e.begin(), e.end())) << "row " << y;
    }
}

TEST(ImageCache, ThumbnailsAreMadeOnceAndServeLaterRequests)
{
    TempDir dir;
    auto photo = writeJPEG(dir, "big.jpg", 6000, 4000);
    runInLoop([&] {
        ImageCache cache(dir.path() / "cache", {}, 2);
        EXPECT_FALSE(cache.isInRAMOnlyMode());
        auto url = urlNode(photo);
        ImageData first = cache.load(idOf(1), url, {1024, 683});
        ASSERT_TRUE(first.image);
        // 1024 * 4000 / 6000 is 682.67, rounded to 683.
        EXPECT_EQ(first.image.size(), Vector2i(1024, 683));
        EXPECT_EQ(first.meta.imageSize, Vector2i(6000, 4000));
        // One decode has to yield the requested image and both thumbnails that are checked below.
        EXPECT_EQ(cache.fileDecodes(), 1u);
        auto blob0 = cache.loadRawThumbnailData(idOf(1), 0);
        auto blob1 = cache.loadRawThumbnailData(idOf(1), 1);
        // Compares the four header characters and the format byte; the length of 5 is given so
        // that the byte count does not depend on where a zero byte falls.
        EXPECT_EQ(blob1.substr(0, 5), std::string("THF1\x02", 5));
        EXPECT_EQ(blob0.substr(0, 5), std::string("THF1\x02", 5));
        // A size of {0, 0} asks for the thumbnail as stored, without scaling, so the sizes checked
        // below are the stored ones.
        auto small = decodeThumbnail(decodeThumbnailBlob(blob0), {0, 0});
        auto large = decodeThumbnail(decodeThumbnailBlob(blob1), {0, 0});
        ASSERT_TRUE(small && large);
        EXPECT_EQ(small->size(), Vector2i(384, 256));
        EXPECT_EQ(large->size(), Vector2i(1536, 1024));
        EXPECT_FALSE(cache.isMissingThumbnail(idOf(1), 0));

        // The stored 256 thumbnail serves a small request: the file is not opened.
        std::filesystem::remove(photo);
        ImageData second = cache.load(idOf(1), url, {300, 200});
        // 300 x 200 fits within the 384 x 256 thumbnail, so it can be served by scaling down.
        ASSERT_TRUE(second.image);
        EXPECT_EQ(second.image.size(), Vector2i(300, 200));
        EXPECT_EQ(cache.fileDecodes(), 1u);
        EXPECT_EQ(cache.pendingLoads(), 0u);
        cache.shutdown();
    });
}

TEST(ImageCache, ConcurrentRequestsForOneFileDecodeOnce)
{
    TempDir dir;
    auto photo = writeJPEG(dir, "p.jpg", 1600, 1200);
    runInLoop([&] {
        ImageCache cache(dir.path() / "cache", {}, 2);
        auto url = urlNode(photo);
        // The record is read first, so both tasks start with the picture's size already known.
        cache.loadMetadata(idOf(2), [url] { return url; });
        ImageData a, b;
        Task ta = runTask([&] { a = cache.load(idOf(2), url, {256, 192}); });
        Task tb = runTask([&] { b = cache.load(idOf(2), url, {1024, 768}); });
        // Both joins come before the first check: the tasks write to a and b by reference, and a
        // failed ASSERT would leave the lambda while they might still be running.
        ta.join();
        tb.join();
        ASSERT_TRUE(a.image && b.image);
        EXPECT_EQ(a.image.size(), Vector2i(256, 192));
        EXPECT_EQ(b.image.size(), Vector2i(1024, 768));
        // The two requests ask for different sizes, so sharing the decode has to go by the file
        // and not by the size asked for.
        EXPECT_EQ(cache.fileDecodes(), 1u);
        EXPECT_EQ(cache.pendingLoads(), 0u);
        cache.shutdown();
    });
}

TEST(ImageCache, ACorruptFileIsMarkedUnavailableAndNotDecodedAgain)
{
    TempDir dir;
    // The text starts with JPEG markers, so the file looks like a JPEG until it is decoded. The
    // length of 24 takes in 23 characters and the literal's closing zero byte.
    auto broken = dir.write("broken.jpg", std::string("\xff\xd8\xff\xe0 this is no picture", 24));
    runInLoop([&] {
        LogCapture log;
        ImageCache cache(dir.path() / "cache", {}, 1);
        auto url = urlNode(broken);
        EXPECT_FALSE(cache.load(idOf(3), url, {256, 256}).image);
        EXPECT_EQ(cache.loadRawThumbnailData(idOf(3), 0), std::string("THF1\x03", 5));
        EXPECT_EQ(cache.fileDecodes(), 1u);
        // Another size for the same id: the mark stored for the failed decode holds for the
        // picture as a whole, so the count stays at 1.
        EXPECT_FALSE(cache.load(idOf(3), url, {200, 200}).image);
        EXPECT_EQ(cache.fileDecodes(), 1u);
        cache.shutdown();
    });
}

TEST(ImageCache, TinyImagesAndImagesWithoutARecordedSizeGetThumbnails)
{
    TempDir dir;
    auto tiny = writeJPEG(dir, "tiny.jpg", 16, 16);
    runInLoop([&] {
        ImageCache cache(dir.path() / "cache", {}, 1);
        // A record received without a size: the decoded picture sizes the thumbnails.
        Metadata sizeless = Metadata::createEmpty();
        sizeless.fileSize = 1;
        cache.setMetadata(idOf(4), sizeless, {});
        ImageData data = cache.load(idOf(4), urlNode(tiny), {16, 16});
        ASSERT_TRUE(data.image);
        auto thumbnail = decodeThumbnailBlob(cache.loadRawThumbnailData(idOf(4), 0));
        EXPECT_EQ(thumbnail.format, ThumbnailFormat::jpegAdobeRGB);
        auto decoded = decodeThumbnail(thumbnail, {0, 0});
        ASSERT_TRUE(decoded);
        // The target for index 0 is 256, but a 16 x 16 picture keeps its size, just as in the
        // thumbnail size test.
        EXPECT_EQ(decoded->size(), Vector2i(16, 16));
        cache.shutdown();
    });
}

TEST(ImageCache, MetadataComesFromRamThenStoreThenFile)
{
    TempDir dir;
    auto photo = writeJPEG(dir, "m.jpg", 64, 48);
    runInLoop([&] {
        ImageCache cache(dir.path() / "cache", {}, 1);
        int calls = 0;
        auto url = urlNode(photo);
        Metadata first = cache.loadMetadata(idOf(5), [&] { ++calls; return url; });
        EXPECT_EQ(first.imageSize, Vector2i(64, 48));
        // The second load is answered from RAM, so the callback runs once in all and the records
        // are equal.
        EXPECT_EQ(cache.loadMetadata(idOf(5), [&] { ++calls; return url; }), first);
        EXPECT_EQ(calls, 1);
        // A missing file is recorded as inaccessible.
        Metadata missing = cache.loadMetadata(idOf(6), [&] { return urlNode(dir.path() / "gone.jpg"); });
        // The failure is itself a record with a flag set, unlike the null URL below, which leaves
        // no record at all.
        EXPECT_TRUE(hasFlag(missing.flags, MetadataFlags::inaccessible));
        // A null URL caches nothing.
        EXPECT_TRUE(cache.loadMetadata(idOf(7), [] { return URLNode{}; }).empty());
        EXPECT_FALSE(cache.hasMetadata(idOf(7)));
        cache.shutdown();
    });
    // The new cache starts with empty RAM and gets a null URL, so the size can only come from the
    // store written in the first loop.
    runInLoop([&] {
        ImageCache cache(dir.path() / "cache", {}, 1);
        Metadata stored = cache.loadMetadata(idOf(5), [] { return URLNode{}; });
        EXPECT_EQ(stored.imageSize, Vector2i(64, 48));
        cache.shutdown();
    });
}

TEST(RamImageCache, BudgetEvictsOldestAndRefusesOversizedImages)
{
    runInLoop([&] {
        auto tile = [](int w, int h) {
            return CountedRef<ImageTile>::create(CountedRef<ImageBuffer>::create(w, h, PixelFormat::bgr24u),
                                                 ImageRenderFlags{});
        };
        // Room for exactly two 10 x 10 images. At the 8 bytes per pixel seen in the last check,
        // that is 2 x 800 = 1600, so the third insert pushes out the first.
        RamImageCache ram(RamImageCache::costOf({10, 10}) * 2);
        ram.insert(idOf(1), {100, 100}, tile(10, 10), false);
        ram.insert(idOf(2), {100, 100}, tile(10, 10), false);
        ram.insert(idOf(3), {100, 100}, tile(10, 10), false);
        EXPECT_FALSE(ram.get(idOf(1), {10, 10}, false));
        EXPECT_TRUE(ram.get(idOf(3), {10, 10}, false));
        EXPECT_FALSE(ram.contains(idOf(1)));
        // Larger than the whole budget: not cached, and eviction stops.
        ram.insert(idOf(4), {100, 100}, tile(30, 30), false);
        // A 30 x 30 image costs 7200 against a budget of 1600. No amount of eviction would make
        // room, so the two images already there have to stay.
        EXPECT_FALSE(ram.get(idOf(4), {30, 30}, false));
        EXPECT_EQ(ram.itemCount(), 2u);
        // A proper image replaces previews.
        ram.insert(idOf(5), {100, 100}, tile(5, 5), true);
        ram.insert(idOf(5), {100, 100}, tile(6, 6), false);
        // The entry was all previews, so the proper image takes its place: the 5 x 5 preview goes
        // and the entry stops counting as a preview.
        EXPECT_FALSE(ram.isPreviewEntry(idOf(5)));
        EXPECT_FALSE(ram.get(idOf(5), {5, 5}, false));
        EXPECT_EQ(RamImageCache::costOf({1024, 683}), 5'595'136u);
    });
}

TEST(RamImageCache, APreviewNeverTurnsAProperEntryIntoAPreviewEntry)
{
    struct Case {
        const char* name;
        Vector2i previewSize;
    };
    // The first row is the harder one: the preview has the size of the only proper image, so the
    // two compete for the same place in the entry.
    const Case cases[] = {
        {"preview of the size of the only proper image", {10, 10}},
        {"preview of another size", {8, 8}},
    };
    runInLoop([&] {
        auto tile = [](int w, int h) {
            return CountedRef<ImageTile>::create(CountedRef<ImageBuffer>::create(w, h, PixelFormat::bgr24u),
                                                 ImageRenderFlags{});
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            RamImageCache ram;
            ram.insert(idOf(1), {100, 100}, tile(10, 10), false);
            ram.insert(idOf(1), {100, 100}, tile(c.previewSize.x(), c.previewSize.y()), true);
            EXPECT_FALSE(ram.isPreviewEntry(idOf(1)));
            // A later proper image joins the entry instead of dropping it.
            ram.insert(idOf(1), {100, 100}, tile(20, 20), false);
            // Whether an entry counts as a preview decides what the next proper insert does to it.
            // Had the flag flipped, the 20 x 20 image would have replaced the whole entry and this
            // size would be gone.
            EXPECT_TRUE(ram.get(idOf(1), c.previewSize, false));
            EXPECT_TRUE(ram.get(idOf(1), {20, 20}, false));
        }
    });
}

} // namespace
} // namespace quillo::test::image_cache_test
