/*
 * Checks how ImageCache answers requests for single extended metadata fields and how one stored
 * field is changed in place. Apart from the test of defaults, the tests first store a record with
 * setMetadata and then read through the cache or straight from its metadata store. The URL
 * callback given to a load serves as the probe: it counts its calls or returns a null URL, which
 * shows whether the cache had to turn to the file. Caches with a directory and RAM-only caches are
 * both covered, since only the former have a store to update.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "cache/imagecache/ImageCache.h"
#include "core/runtime/Task.h"
#include "imageio/jpeg/JPEGEncoder.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "support/TempDir.h"

namespace quillo::test::image_cache_extended_fields_test {
namespace {

using Kind = ExtendedMetadataField::Kind;

ULID idOf(std::uint8_t n)
{
    ULID id;
    id.data[0] = 5;
    id.data[15] = n;
    return id;
}

std::filesystem::path writeJPEG(const TempDir& dir, const std::string& name)
{
    auto bytes = encodeJPEG(32, 24, 3, [](int, std::span<std::uint8_t> row) { std::fill(row.begin(), row.end(), 90); },
                            {});
    return dir.write(name, std::string(bytes.begin(), bytes.end()));
}

// The size of 640 x 480 differs on purpose from the 32 x 24 JPEG, so a test can tell the stored
// record from one read from the file.
Metadata someRecord()
{
    Metadata record = Metadata::createEmpty();
    record.imageSize = {640, 480};
    record.fileSize = 1234;
    return record;
}

TEST(ImageCacheExtendedFields, TypedLoadsGiveTheTypeDefaultWhenNothingIsKnown)
{
    TempDir dir;
    runInLoop([&] {
        for (bool ramOnly : {false, true}) {
            SCOPED_TRACE(ramOnly ? "RAM-only" : "disk");
            ImageCache cache(ramOnly ? std::filesystem::path() : dir.path() / "cache", {}, 1);
            // A null URL leaves the cache no file to read, so what comes back is the default for
            // the field's type.
            auto none = [] { return URLNode{}; };
            // NaN compares unequal even to itself, so an equality check could not pass here.
            EXPECT_TRUE(std::isnan(cache.loadExtendedMetadata<Kind::rating>(idOf(1), none)));
            EXPECT_TRUE(std::isnan(cache.loadExtendedMetadata<Kind::isoRating>(idOf(1), none)));
            EXPECT_EQ(cache.loadExtendedMetadata<Kind::weakImageID>(idOf(1), none), 0u);
            EXPECT_EQ(cache.loadExtendedMetadata<Kind::urgency>(idOf(1), none), 0);
            EXPECT_EQ(cache.loadExtendedMetadata<Kind::documentID>(idOf(1), none), MetadataBytes16{});
            EXPECT_EQ(cache.loadExtendedMetadata<Kind::duration>(idOf(1), none), VideoDuration{});
            EXPECT_EQ(cache.loadExtendedMetadata<Kind::keyColors>(idOf(1), none), MetadataKeyColors{});
            EXPECT_TRUE(cache.loadExtendedMetadata<Kind::label>(idOf(1), none).empty());
            EXPECT_TRUE(cache.loadExtendedMetadata<Kind::ingredients>(idOf(1), none).empty());

            ExtendedMetadataField unknown = cache.loadExtendedMetadata(idOf(1), none, Kind::label);
            // The untyped load has no type default to fall back on. It answers "unknown" with an
            // isoRating field holding NaN, even though a label was asked for, so a caller has to
            // look at kind() before calling get.
            EXPECT_EQ(unknown.kind(), Kind::isoRating);
            EXPECT_TRUE(std::isnan(unknown.get<Kind::isoRating>()));
            // None of the lookups above may leave a record behind, or a later request with a real
            // URL could be answered from an empty one.
            EXPECT_FALSE(cache.hasMetadata(idOf(1)));
            cache.shutdown();
        }
    });
}

TEST(ImageCacheExtendedFields, StoredFieldsAreServedWithoutReadingTheFile)
{
    TempDir dir;
    runInLoop([&] {
        ImageCache cache(dir.path() / "cache", {}, 1);
        ExtendedMetadataFields fields;
        fields.rating = 3;
        fields.isoRating = 0; // a stored zero is a value, not "unknown"
        fields.label = "Red";
        fields.weakImageID = 42;
        fields.documentID[0] = 7;
        fields.ingredients = {MetadataBytes16{1}, MetadataBytes16{2}};
        cache.setMetadata(idOf(2), someRecord(), fields);

        // Counts how often the cache asks for the file. The callback also returns a null URL, so a
        // value could not come from a file even if it were called.
        int calls = 0;
        auto url = [&] {
            ++calls;
            return URLNode{};
        };
        EXPECT_EQ(cache.loadExtendedMetadata<Kind::rating>(idOf(2), url), 3.0f);
        EXPECT_EQ(cache.loadExtendedMetadata<Kind::isoRating>(idOf(2), url), 0.0f);
        EXPECT_EQ(cache.loadExtendedMetadata<Kind::label>(idOf(2), url), "Red");
        EXPECT_EQ(cache.loadExtendedMetadata<Kind::weakImageID>(idOf(2), url), 42u);
        EXPECT_EQ(cache.loadExtendedMetadata<Kind::documentID>(idOf(2), url), fields.documentID);
        EXPECT_EQ(cache.loadExtendedMetadata<Kind::ingredients>(idOf(2), url), fields.ingredients);
        EXPECT_EQ(cache.loadExtendedMetadata(idOf(2), url, Kind::label), toExtendedMetadataField<Kind::label>("Red"));
        EXPECT_EQ(calls, 0);
        cache.shutdown();
    });
}

TEST(ImageCacheExtendedFields, AStoredTextThatIsNotUtf8IsReadAgainFromTheFile)
{
    TempDir dir;
    auto photo = writeJPEG(dir, "p.jpg");
    runInLoop([&] {
        LogCapture log;
        ImageCache cache(dir.path() / "cache", {}, 1);
        ExtendedMetadataFields fields;
        fields.make = "Stored";
        cache.setMetadata(idOf(3), someRecord(), fields);
        // The per-field update stores text as given.
        ASSERT_TRUE(cache.updateExtendedMetadata(idOf(3), Kind::make, [](ExtendedMetadataField& field) {
            // The byte 0xff occurs in no valid UTF-8 text. The space after the escape is needed: a
            // hex escape takes every hex digit that follows, and the b of "byte" is one.
            field = toExtendedMetadataField<Kind::make>("bad \xff byte");
        }));
        // Reads the store directly to make sure the bad bytes really are there; otherwise the load
        // below would prove nothing.
        ASSERT_EQ(cache.metadataStore()->getExtendedField(idOf(3), Kind::make)->get<Kind::make>(), "bad \xff byte");

        int calls = 0;
        auto url = [&] {
            ++calls;
            return urlNode(photo);
        };
        // The JPEG has no make, so the result is empty: neither the damaged text nor the earlier
        // "Stored".
        EXPECT_EQ(cache.loadExtendedMetadata<Kind::make>(idOf(3), url), "");
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(log.contains("has invalid UTF-8 for"));
        // The file's fresh fields replaced the stored ones.
        EXPECT_EQ(cache.metadataStore()->getExtendedField(idOf(3), Kind::make)->get<Kind::make>(), "");
        // The record was replaced along with the fields: 32 x 24 is the file's size, where 640 x
        // 480 had been stored.
        EXPECT_EQ(cache.getMetadata(idOf(3)).imageSize, Vector2i(32, 24));
        cache.shutdown();
    });
}

TEST(ImageCacheExtendedFields, UpdateChangesOneStoredFieldInPlace)
{
    TempDir dir;
    runInLoop([&] {
        ImageCache cache(dir.path() / "cache", {}, 1);
        ExtendedMetadataFields fields;
        fields.rating = 2;
        fields.label = "Blue";
        cache.setMetadata(idOf(4), someRecord(), fields);

        // Copied out of the callback, because the lock is to be held only while the callback runs.
        // The check after the update sees it released again.
        bool switchesForbidden = false;
        EXPECT_TRUE(cache.updateExtendedMetadata(idOf(4), Kind::rating, [&](ExtendedMetadataField& field) {
            switchesForbidden = yieldLockHeld();
            ASSERT_EQ(field.kind(), Kind::rating);
            field = toExtendedMetadataField<Kind::rating>(field.get<Kind::rating>() + 3);
        }));
        EXPECT_TRUE(switchesForbidden);
        EXPECT_FALSE(yieldLockHeld());
        // Only the rating differs from what was stored (2 + 3 = 5), so comparing whole field sets
        // also catches an update that disturbs the label.
        ExtendedMetadataFields expected = fields;
        expected.rating = 5;
        EXPECT_EQ(cache.metadataStore()->getExtendedFields(idOf(4)), expected);
        EXPECT_EQ(cache.getMetadata(idOf(4)), someRecord());

        // No row: the callback is not called.
        int calls = 0;
        EXPECT_FALSE(cache.updateExtendedMetadata(idOf(5), Kind::rating, [&](ExtendedMetadataField&) { ++calls; }));
        // An update must not create a row for an id that has none.
        EXPECT_FALSE(cache.metadataStore()->contains(idOf(5)));
        cache.shutdown();

        // A RAM-only cache holds the record but has no stored row to change, so the update returns
        // false. The counter is shared with the case above, and its final zero covers both.
        ImageCache ramOnly({}, {}, 1);
        ramOnly.setMetadata(idOf(4), someRecord(), fields);
        EXPECT_FALSE(ramOnly.updateExtendedMetadata(idOf(4), Kind::rating, [&](ExtendedMetadataField&) { ++calls; }));
        EXPECT_EQ(calls, 0);
        ramOnly.shutdown();
    });
}

} // namespace
} // namespace quillo::test::image_cache_extended_fields_test
