/*
 * Tests the upkeep of ImageCache entries: copying one to another id or another cache, and dropping
 * those a predicate picks. An entry is spread over a metadata record, extended fields, two
 * thumbnail stores and RAM images, so the tests fill these parts separately and check them
 * separately. Where it matters whether something reached the disk, a cache is shut down and its
 * directory opened again by a new one, whose RAM starts empty. RAM-only caches are used as the
 * source of a copy and as the target of a drop.
 */
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "cache/imagecache/ImageCache.h"
#include "imageio/jpeg/JPEGEncoder.h"
#include "support/LoopTest.h"
#include "support/TempDir.h"

namespace quillo::test::image_cache_maintenance_test {
namespace {

ULID idOf(std::uint8_t n)
{
    ULID id;
    id.data[0] = 6;
    id.data[15] = n;
    return id;
}

Metadata recordOf(int width, int height)
{
    Metadata record = Metadata::createEmpty();
    record.imageSize = {width, height};
    record.fileSize = 99;
    return record;
}

// The pixels are never set; these tests go by the size alone.
CountedRef<ImageTile> tileOf(int width, int height)
{
    return CountedRef<ImageTile>::create(CountedRef<ImageBuffer>::create(width, height, PixelFormat::bgr24u),
                                         ImageRenderFlags{});
}

// JPEG start bytes followed by plain text: enough to tell the blobs apart, but not pictures that
// could be decoded. The text must not begin with a hex digit, or it would become part of the \xd8
// escape; a word such as "data" would.
const ThumbnailData small{"\xff\xd8small", ThumbnailFormat::jpegAdobeRGB};
const ThumbnailData large{"\xff\xd8large", ThumbnailFormat::jpegAdobeRGB};

TEST(ImageCacheCopy, CopiesRecordFieldsAndOnlyTheThumbnailsThatExist)
{
    TempDir dir;
    runInLoop([&] {
        ImageCache source(dir.path() / "source", {}, 1);
        ImageCache target(dir.path() / "target", {}, 1);
        ExtendedMetadataFields fields;
        fields.rating = 4;
        fields.weakImageID = 77;
        source.setMetadata(idOf(1), recordOf(800, 600), fields);
        source.thumbnailStore(0)->setThumbnailData(idOf(1), small);
        // Placed in the target beforehand, in the slot the source leaves empty, so a copy that
        // wrote an empty thumbnail over it would be noticed.
        target.thumbnailStore(1)->setThumbnailData(idOf(2), large);

        target.copyFrom(idOf(2), source, idOf(1));
        EXPECT_EQ(target.getMetadata(idOf(2)), recordOf(800, 600));
        // Asks the store as well, since the check above can be met from RAM alone.
        EXPECT_EQ(target.metadataStore()->get(idOf(2)), recordOf(800, 600));
        EXPECT_EQ(target.metadataStore()->getExtendedFields(idOf(2)), fields);
        EXPECT_EQ(target.thumbnailStore(0)->getThumbnailData(idOf(2)), small);
        // No 1024 thumbnail in the source: the target's stays as it was.
        EXPECT_EQ(target.thumbnailStore(1)->getThumbnailData(idOf(2)), large);

        // A record only in the source's store is copied too; the source's RAM map is left alone.
        source.shutdown();
        // Opened on the same directory after the first cache has shut down. Its RAM map is empty,
        // so the copy has to take the record from the store.
        ImageCache reopened(dir.path() / "source", {}, 1);
        target.copyFrom(idOf(3), reopened, idOf(1));
        EXPECT_EQ(target.getMetadata(idOf(3)), recordOf(800, 600));
        // getMetadata does not go to the store: the record is on disk, yet the result is empty.
        // Had the copy loaded it into the source's RAM map, it would show up here.
        EXPECT_TRUE(reopened.getMetadata(idOf(1)).empty());
        reopened.shutdown();
        target.shutdown();
    });
}

TEST(ImageCacheCopy, FromARamOnlyCacheTheRecordAndFieldsReachTheStore)
{
    TempDir dir;
    auto bytes = encodeJPEG(40, 30, 3, [](int, std::span<std::uint8_t> row) { std::fill(row.begin(), row.end(), 60); },
                            {});
    auto photo = dir.write("p.jpg", std::string(bytes.begin(), bytes.end()));
    ExtendedMetadataFields read;
    runInLoop([&] {
        ImageCache ramOnly({}, {}, 1);
        ASSERT_TRUE(ramOnly.isInRAMOnlyMode());
        ramOnly.loadMetadata(idOf(4), [&] { return urlNode(photo); });
        // The null URL means that these fields must already be in RAM, put there by loadMetadata
        // when it read the file.
        read = ramOnly.loadExtendedMetadata(idOf(4), [] { return URLNode{}; });
        // Guards the comparison in the second loop: an all-zero checksum would equal the default
        // and hide a copy that lost it.
        EXPECT_NE(read.weakChecksum, MetadataBytes16{});

        ImageCache target(dir.path() / "target", {}, 1);
        target.copyFrom(idOf(5), ramOnly, idOf(4));
        target.shutdown();
        ramOnly.shutdown();
    });
    // A new cache in a new loop has only the directory to go by. With the callback never called,
    // the values must have come from the store.
    runInLoop([&] {
        ImageCache target(dir.path() / "target", {}, 1);
        int calls = 0;
        auto url = [&] {
            ++calls;
            return URLNode{};
        };
        EXPECT_EQ(target.loadMetadata(idOf(5), url).imageSize, Vector2i(40, 30));
        EXPECT_EQ(target.loadExtendedMetadata<ExtendedMetadataField::Kind::weakChecksum>(idOf(5), url),
                  read.weakChecksum);
        EXPECT_EQ(calls, 0);
        target.shutdown();
    });
}

TEST(ImageCacheCopy, RamImagesComeAlongUnderTheNewId)
{
    runInLoop([&] {
        for (bool shared : {true, false}) {
            SCOPED_TRACE(shared ? "one RAM cache" : "two RAM caches");
            auto ram = std::make_shared<RamImageCache>();
            ImageCache source({}, ram, 1);
            // With nullptr the target gets a RAM cache of its own, so the copy has to cross
            // between two caches; otherwise it only adds a second id to the same one.
            ImageCache target({}, shared ? ram : nullptr, 1);
            // Both images go in as previews, with 160 x 120 as the full-resolution size. The copy
            // has to carry over that size and the preview state as well as the images.
            ram->insert(idOf(6), {160, 120}, tileOf(160, 120), true);
            ram->insert(idOf(6), {160, 120}, tileOf(80, 60), true);

            target.copyFrom(idOf(7), source, idOf(6));
            auto& into = *target.ramCache();
            EXPECT_TRUE(into.get(idOf(7), {160, 120}, false));
            EXPECT_TRUE(into.get(idOf(7), {80, 60}, false));
            EXPECT_TRUE(into.isPreviewEntry(idOf(7)));
            EXPECT_TRUE(ram->get(idOf(6), {160, 120}, false));
            // The full-resolution size came along: the 160 x 120 image is at it.
            into.clearOriginalResolutionEntries();
            EXPECT_FALSE(into.get(idOf(7), {160, 120}, false));
            EXPECT_TRUE(into.get(idOf(7), {80, 60}, false));

            // Copying an id onto itself adds nothing.
            const auto items = ram->itemCount();
            source.copyFrom(idOf(6), source, idOf(6));
            // The count was taken after the clearing above, which in the shared case also removed
            // the full-size image of the source id.
            EXPECT_EQ(ram->itemCount(), items);
            target.shutdown();
            source.shutdown();
        }
    });
}

TEST(ImageCacheDrop, DropByPredOffersEveryStoredIdAndDropsItEverywhere)
{
    TempDir dir;
    runInLoop([&] {
        ImageCache cache(dir.path() / "cache", {}, 1);
        // Each id is known in a different set of places: 1 has only a record, 2 has a record, a
        // thumbnail and a RAM image, and 3 and 4 have a thumbnail in one store each. Offering all
        // four takes a pass over every store.
        cache.setMetadata(idOf(1), recordOf(10, 10), {});
        cache.setMetadata(idOf(2), recordOf(10, 10), {});
        cache.thumbnailStore(0)->setThumbnailData(idOf(2), small);
        cache.thumbnailStore(0)->setThumbnailData(idOf(3), small); // thumbnails without a record
        cache.thumbnailStore(1)->setThumbnailData(idOf(4), large);
        cache.ramCache()->insert(idOf(2), {10, 10}, tileOf(10, 10), false);

        // A multiset, because the number of times an id is offered matters and not just whether it
        // is.
        std::multiset<ULID> offered;
        cache.dropByPred([&](const ULID& id) {
            offered.insert(id);
            return id != idOf(1);
        });
        // Ids dropped in an earlier pass are not offered again; a kept one may be.
        EXPECT_EQ(offered.count(idOf(2)), 1u);
        EXPECT_EQ(offered.count(idOf(3)), 1u);
        EXPECT_EQ(offered.count(idOf(4)), 1u);
        EXPECT_GE(offered.count(idOf(1)), 1u);

        EXPECT_EQ(cache.getAllIDs(), std::vector<ULID>{idOf(1)});
        EXPECT_FALSE(cache.getMetadata(idOf(1)).empty());
        EXPECT_TRUE(cache.getMetadata(idOf(2)).empty());
        EXPECT_TRUE(cache.thumbnailStore(0)->getAllIDs().empty());
        EXPECT_TRUE(cache.thumbnailStore(1)->getAllIDs().empty());
        EXPECT_FALSE(cache.ramCache()->contains(idOf(2)));
        cache.shutdown();

        // Without stores, the ids to offer can only come from the metadata held in RAM.
        ImageCache ramOnly({}, {}, 1);
        ramOnly.setMetadata(idOf(5), recordOf(10, 10), {});
        ramOnly.setMetadata(idOf(6), recordOf(10, 10), {});
        ramOnly.dropByPred([&](const ULID& id) { return id == idOf(5); });
        EXPECT_TRUE(ramOnly.getMetadata(idOf(5)).empty());
        EXPECT_FALSE(ramOnly.getMetadata(idOf(6)).empty());
        ramOnly.shutdown();
    });
}

} // namespace
} // namespace quillo::test::image_cache_maintenance_test
