/*
 * Tests the byte form of a thumbnail blob and the store that keeps such blobs by ULID. A blob is
 * the marker THF1, one format byte and the image bytes, or the bare image bytes without a header.
 * The store's raw calls work on the blob itself, the others on its decoded form. The store test
 * writes in one run and reads back in a second one on the same directory.
 */
#include "cache/store/ThumbnailStore.h"

#include <gtest/gtest.h>

#include "support/LoopTest.h"
#include "support/TempDir.h"

namespace quillo::test::thumbnail_store_test {
namespace {

ULID idOf(std::uint8_t n)
{
    ULID id;
    id.data[0] = 2;
    id.data[15] = n;
    return id;
}

TEST(ThumbnailBlob, HeaderAndBareForms)
{
    using namespace std::string_literals;
    struct Case {
        std::string blob;
        ThumbnailData expected;
    };
    // The marker counts only when a format byte follows: THF1 alone is taken as bare sRGB JPEG
    // data. A format byte of 9 is passed through as that number.
    const Case cases[] = {
        {"THF1\x02\xff\xd8jpeg"s, {"\xff\xd8jpeg", ThumbnailFormat::jpegAdobeRGB}},
        {"THF1\x03"s, {"", ThumbnailFormat::unavailable}},
        {"THF1"s, {"THF1", ThumbnailFormat::jpegSRGB}},
        {"\xff\xd8\xff\xe0"s, {"\xff\xd8\xff\xe0", ThumbnailFormat::jpegSRGB}},
        {""s, {"", ThumbnailFormat::none}},
        {"THF1\x09rest"s, {"rest", static_cast<ThumbnailFormat>(9)}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeThumbnailBlob(c.blob), c.expected) << c.blob;
    EXPECT_EQ(encodeThumbnailBlob({"", ThumbnailFormat::unavailable}), "THF1\x03"s);
}

TEST(ThumbnailStore, StoresReplacesAndRemovesBlobs)
{
    TempDir dir;
    runOnVirtualTime([&] {
        ThumbnailStore store(dir.path(), 25000);
        // Without image data the five-byte header is still stored, so the entry counts as present.
        store.setThumbnailData(idOf(1), {"", ThumbnailFormat::unavailable});
        EXPECT_TRUE(store.hasThumbnailData(idOf(1)));
        EXPECT_EQ(store.getRawThumbnailData(idOf(1)), std::string("THF1\x03", 5));
        store.setRawThumbnailData(idOf(2), "first blob");
        store.setRawThumbnailData(idOf(2), "second");
        EXPECT_EQ(store.getRawThumbnailData(idOf(2)), "second");
        store.setRawThumbnailData(idOf(3), "gone soon");
        // Writing an empty raw blob removes the entry, and for idOf(4), which was never stored, it
        // adds nothing. That leaves ids 1 and 2.
        store.setRawThumbnailData(idOf(3), "");
        store.setRawThumbnailData(idOf(4), "");
        EXPECT_FALSE(store.hasThumbnailData(idOf(3)));
        EXPECT_EQ(store.itemCount(), 2u);
        EXPECT_FALSE(store.hasThumbnailData(ULID{}));
        EXPECT_EQ(store.getThumbnailData(ULID{}), ThumbnailData{});
        EXPECT_EQ(store.getThumbnailData(idOf(9)), ThumbnailData{});
        store.shutdown();
        EXPECT_FALSE(store.hasThumbnailData(idOf(1)));
        EXPECT_EQ(store.getRawThumbnailData(idOf(1)), "");
    });
    runOnVirtualTime([&] {
        ThumbnailStore store(dir.path(), 25000);
        EXPECT_EQ(store.itemCount(), 2u);
        EXPECT_FALSE(store.hasThumbnailData(idOf(3)));
        // The raw blob has no header, so it decodes as sRGB JPEG.
        EXPECT_EQ(store.getThumbnailData(idOf(2)), (ThumbnailData{"second", ThumbnailFormat::jpegSRGB}));
        auto less = [](const ULID& a, const ULID& b) { return a < b; };
        EXPECT_TRUE(store.defragment(less));
        EXPECT_EQ(store.getRawThumbnailData(idOf(2)), "second");
        store.shutdown();
    });
}

} // namespace
} // namespace quillo::test::thumbnail_store_test
