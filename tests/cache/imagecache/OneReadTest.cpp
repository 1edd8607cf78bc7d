// A file is opened and read once for its record, checksum and thumbnails;
// a file that changes while it is read is refused and read again later;
// what comes out for an unchanged file is what the separate readers gave.
#include <array>

#include <gtest/gtest.h>

#include "WatchedStorage.h"
#include "base/image/TileScaling.h"
#include "base/metadata/XMPWriter.h"
#include "base/xml/XMLDocument.h"
#include "base/xml/XMLParser.h"
#include "base/metadata/XMPParser.h"
#include "cache/imagecache/FileContent.h"
#include "cache/imagecache/FileMetadataReader.h"
#include "cache/imagecache/ImageCache.h"
#include "cache/imagecache/ThumbnailCodec.h"
#include "cache/metadataio/SidecarFiles.h"
#include "cache/metadataio/StorageFileInfo.h"
#include "filesystem/FileType.h"
#include "filesystem/metadata/MetadataTime.h"
#include "imageio/ImageLoader.h"
#include "imageio/support/JPEGFixtures.h"
#include "support/LoopTest.h"
#include "support/TempDir.h"

namespace quillo::test::one_read_test {
namespace {

ULID idOf(std::uint8_t n)
{
    ULID id;
    id.data[0] = 7;
    id.data[15] = n;
    return id;
}

// Rating and make are checked by value further down, so a change here must be made there too.
std::string xmpPacket()
{
    XMLDocument document;
    writeXMP(document, {{"xmp:Rating", XMPValue::real(4)},
                        {"tiff:Make", XMPValue::text("Canon")},
                        {"dc:subject", XMPValue::of<XMPValueTypes::texts>({"alpha", "beta"})}});
    return document.toString();
}

// A camera-like JPEG: EXIF, XMP and IPTC blocks before the picture.
std::string photo(int width, int height)
{
    JPEGEncodeOptions options;
    // The blocks stand before the picture data, so a record can be read from the head of the file
    // without fetching the pixels.
    options.segments = {exifSegment(6), xmpSegment(xmpPacket()), iptcSegment("Headline")};
    auto bytes = makeJPEG(width, height, options);
    return std::string(bytes.begin(), bytes.end());
}

// The two halves of what is known of a file, filled by one call and compared together by
// expectSameRecord.
struct Read {
    Metadata record;
    ExtendedMetadataFields fields;
};

// The record as the cache read it before: the checksum, the file
// information and the metadata each resolving and opening the file.
Read readTheOldWay(URLNode url)
{
    // The URL must name a file that exists, since the file information is used without asking
    // whether it was found. The result serves as the reference for the reader that opens a file
    // once.
    const WeakChecksum checksum = calculateWeakChecksum(url.url());
    const auto info = storageFileInfo(url);
    MetadataBytes16 weak{};
    std::copy(checksum.begin(), checksum.end(), weak.begin());
    Read read;
    // loadMetadata takes the facts about the file and a callback that feeds properties to its
    // handler. The callback decides where they come from: the XMP parser for a sidecar, the image
    // loader for a picture.
    loadMetadata(info->size, ZonedTime::utc(stdTimeOf(info->timeModified)), weak, [&](XMPMetadataHandler& handler) {
        if (getFileType(url.encodedName()) == FileType::xmp) {
            read.record.orientation = static_cast<ExifOrientation>(0);
            XMLDocument document;
            // A sidecar whose XML does not parse adds no properties; the record then holds just
            // the file's facts.
            if (parseXMLString(document, *readSidecarFile(url), url.toString()))
                parseXMP(document, [&](std::string_view key, const XMPLazyValue& value) { return handler.set(key, value); });
        } else {
            loadImage(url.url(), handler, ImageLoadSettings::noImage());
        }
    }, read.record, read.fields);
    return read;
}

// Width and height are compared separately, so the result may take one side from each argument.
Vector2i maxOf(Vector2i a, Vector2i b) { return {std::max(a.x(), b.x()), std::max(a.y(), b.y())}; }
Vector2i minOf(Vector2i a, Vector2i b) { return {std::min(a.x(), b.x()), std::min(a.y(), b.y())}; }

// The stored thumbnails as the workers made them before, from a decode
// of the file opened by URL; the 1024 one only for a picture at least that large.
std::array<std::string, 2> thumbnailsTheOldWay(const URL& url, Vector2i imageSize)
{
    const Vector2i s0 = getThumbnailSize(imageSize, 0), s1 = getThumbnailSize(imageSize, 1);
    ImageLoadSettings settings;
    // The decode aims at the larger thumbnail but not beyond the picture. For 2400 x 1600 the
    // sizes are 384 x 256 and 1536 x 1024, so the target is 1536 x 1024; for 300 x 200 it cannot
    // exceed 300 x 200.
    settings.sizeTarget = minOf(maxOf(s0, s1), imageSize);
    settings.colorFormat = ColorFormat::sRGB;
    NullMetadataHandler none;
    CountedRef<ImageTile> base = loadImage(url, none, settings).image;
    // The test is made on the decoded tile and not on the file's size. A base of 1536 x 1024 just
    // reaches the limit, so decoding to a smaller target would lose the large thumbnail.
    const bool large = std::min(base->width(), base->height()) >= storedThumbnailSizes[1];
    std::vector<Vector2i> sizes = large ? std::vector<Vector2i>{s1, s0} : std::vector<Vector2i>{s0};
    std::array<std::string, 2> made;
    scaleTrilinearMulti(base, sizes, [&](CountedRef<ImageTile> tile) {
        // The scaler hands over tiles without an index, so the slot is found by size: 1 for the
        // large thumbnail, 0 for the small one. For a small picture slot 1 is left empty.
        made[large && tile->size() == s1 ? 1 : 0] = createThumbnail(tile, true).data;
    });
    return made;
}

void expectSameRecord(const Read& actual, const Read& expected)
{
    EXPECT_EQ(actual.record.fileSize, expected.record.fileSize);
    EXPECT_EQ(actual.record.modifiedStdTime, expected.record.modifiedStdTime);
    EXPECT_EQ(actual.record.imageSize, expected.record.imageSize);
    EXPECT_EQ(actual.record.orientation, expected.record.orientation);
    EXPECT_EQ(actual.record.captureTime.stdTime(), expected.record.captureTime.stdTime());
    EXPECT_EQ(actual.record.flags, expected.record.flags);
    EXPECT_TRUE(actual.fields == expected.fields);
}

TEST(ImageCacheOneRead, RecordsAndThumbnailsAreThoseOfTheSeparateReaders)
{
    TempDir dir;
    WatchedStorage& watched = WatchedStorage::fresh();
    const std::string jpeg = photo(2400, 1600);
    watched.put("/photos/watched.jpg", jpeg);
    struct Case {
        const char* name;
        URLNode url;
        bool thumbnails;
    };
    // The cases cover both storages, a picture large enough for two thumbnails, one too small for
    // the second, and a sidecar, which has a record but no picture.
    const Case cases[] = {
        {"a JPEG on the local disk", urlNode(dir.write("local.jpg", jpeg)), true},
        {"a JPEG of another storage", parseURLNode("watched:/photos/watched.jpg"), true},
        {"a small JPEG, decoded whole", urlNode(dir.write("small.jpg", photo(300, 200))), true},
        {"a sidecar", urlNode(dir.write("local.xmp", xmpPacket())), false},
    };
    runInLoop([&] {
        ImageCache cache(dir.path() / "cache", {}, 2);
        std::uint8_t n = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // The reference is read afresh for each file, through separate opens, and then held
            // against both the direct reader and the cache.
            const Read expected = readTheOldWay(c.url);
            Read fromDisk;
            loadMetadataFromDisk(c.url, fromDisk.record, fromDisk.fields, nullptr);
            expectSameRecord(fromDisk, expected);
            EXPECT_EQ(fromDisk.fields.rating, 4.0f);
            EXPECT_EQ(fromDisk.fields.make, "Canon");
            if (!c.thumbnails)
                continue;
            // Through the cache: record and thumbnails from the one read.
            const ULID id = idOf(++n);
            // Asking for exactly the small thumbnail's size, 384 x 256 for the large pictures,
            // still has to leave the other thumbnail stored when the picture is big enough.
            const Vector2i request = getThumbnailSize(expected.record.imageSize, 0);
            ImageData loaded = cache.load(id, c.url, request);
            ASSERT_TRUE(loaded.image);
            // The callback offers an empty URL, so the fields must come from what the load stored
            // and not from another read of the file.
            Read fromCache{cache.getMetadata(id), cache.loadExtendedMetadata(id, [] { return URLNode(); })};
            expectSameRecord(fromCache, expected);
            const auto thumbnails = thumbnailsTheOldWay(c.url.url(), expected.record.imageSize);
            for (int i = 0; i < 2; ++i)
                EXPECT_TRUE(decodeThumbnailBlob(cache.loadRawThumbnailData(id, i)).data == thumbnails[i]) << i;
        }
        cache.shutdown();
    });
}

TEST(ImageCacheOneRead, AFileIsLookedUpAndOpenedOnceAndEachByteReadOnce)
{
    TempDir dir;
    WatchedStorage& watched = WatchedStorage::fresh();
    const std::string jpeg = photo(2400, 1600);
    watched.put("/photos/p.jpg", jpeg);
    const URLNode url = parseURLNode("watched:/photos/p.jpg");
    runInLoop([&] {
        ImageCache cache(dir.path() / "cache", {}, 2);
        ImageData loaded = cache.load(idOf(1), url, {384, 256});
        ASSERT_TRUE(loaded.image);
        EXPECT_EQ(loaded.meta.imageSize, Vector2i(2400, 1600));
        EXPECT_FALSE(cache.isMissingThumbnail(idOf(1), 0));
        EXPECT_FALSE(cache.isMissingThumbnail(idOf(1), 1));
        const WatchedStorage::Counts counts = watched.counts();
        // One lookup before the file is opened, one after it is read to see that it did not change.
        EXPECT_EQ(counts.lookups, 2);
        EXPECT_EQ(counts.opens, 1);
        // The checksum, the record and both thumbnails together cost exactly the file's length.
        // Any byte fetched twice would push the count above it.
        EXPECT_EQ(counts.bytesRead, jpeg.size());

        // A record alone reads the blocks it needs and the checksum's samples.
        watched.resetCounts();
        // A new id is used because the cache already holds a record for the first one.
        cache.reloadMetadata(idOf(2), url);
        EXPECT_EQ(watched.counts().opens, 1);
        EXPECT_LE(watched.counts().bytesRead, 4 * FileContent::blockSize);
        cache.shutdown();
    });
}

TEST(ImageCacheOneRead, AFileThatChangesWhileItIsReadIsRefusedAndReadAgainLater)
{
    const std::string older = photo(2400, 1600);
    // Rewritten in place to the same size: only the version tells.
    std::string sameSize = older;
    // XOR with a value other than zero is certain to change the byte. Near the end it falls in the
    // picture data, so the metadata blocks stay the same and neither they nor the size give the
    // change away.
    sameSize[sameSize.size() - 100] ^= 0x55;
    const std::string otherPicture = photo(1200, 900);
    struct Case {
        const char* name;
        std::uint64_t changeAt; // the first read at or past this offset sees the new version
        bool recordOnly;
        // A reference, so the strings must outlive the table; both are declared before it.
        const std::string& newer;
        Vector2i newerSize;
    };
    // An offset of 0 swaps the file at the very first read. An offset of one block lets the first
    // block come from the old version and the rest from the new, the mixture that must not be
    // kept.
    const Case cases[] = {
        {"as its record is read", 0, false, sameSize, {2400, 1600}},
        {"as its pixels are read", FileContent::blockSize, false, sameSize, {2400, 1600}},
        {"as its record alone is read", 0, true, sameSize, {2400, 1600}},
        {"to another picture as its pixels are read", FileContent::blockSize, false, otherPicture, {1200, 900}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WatchedStorage& watched = WatchedStorage::fresh();
        watched.put("/photos/p.jpg", older);
        bool changed = false;
        watched.onRead([&](const std::string& path, std::uint64_t offset) {
            // The flag lets the swap happen once. Without it, every later read past the offset
            // would make another version, and the final load could not succeed either.
            if (!changed && offset >= c.changeAt) {
                changed = true;
                watched.put(path, c.newer);
            }
        });
        const URLNode url = parseURLNode("watched:/photos/p.jpg");
        runInLoop([&] {
            ImageCache cache(dir.path() / "cache", {}, 2);
            const ULID id = idOf(1);
            if (c.recordOnly) {
                Metadata refused = cache.reloadMetadata(id, url);
                EXPECT_TRUE(hasFlag(refused.flags, MetadataFlags::inaccessible));
            } else {
                ImageData refused = cache.load(id, url, {384, 256});
                EXPECT_FALSE(refused.image);
                EXPECT_TRUE(cache.isMissingThumbnail(id, 0));
                EXPECT_TRUE(cache.loadRawThumbnailData(id, 1).empty());
            }
            // Shows that the swap took place; if no read had reached the offset, the checks would
            // say nothing about a changing file.
            EXPECT_TRUE(changed);
            // Nothing of it was kept but a record that has it read again: one
            // of a file that could not be read, with no size or time.
            const Metadata kept = cache.getMetadata(id);
            EXPECT_TRUE(hasFlag(kept.flags, MetadataFlags::inaccessible));
            EXPECT_EQ(kept.fileSize, 0u);
            EXPECT_EQ(kept.modifiedStdTime, 0);
            EXPECT_TRUE(cache.loadExtendedMetadata(id, [] { return URLNode(); }) == ExtendedMetadataFields{});
            // The file now stays as it is, so this load must read it again on its own, with no
            // call to reload it. The size and length expected are those of the newer version.
            ImageData later = cache.load(id, url, {256, 192});
            ASSERT_TRUE(later.image);
            EXPECT_EQ(later.meta.imageSize, c.newerSize);
            EXPECT_EQ(later.meta.fileSize, c.newer.size());
            EXPECT_FALSE(cache.isMissingThumbnail(id, 0));
            cache.shutdown();
        });
    }
}

// A picture that does not decode is marked so on any storage (the check that
// the file is still there once threw for files of other storages).
TEST(ImageCacheOneRead, ACorruptFileOfAnotherStorageGetsNoThumbnails)
{
    TempDir dir;
    WatchedStorage& watched = WatchedStorage::fresh();
    watched.put("/photos/broken.jpg", std::string("\xff\xd8\xff\xe0 not a picture", 20) + std::string(5000, 'x'));
    const URLNode url = parseURLNode("watched:/photos/broken.jpg");
    runInLoop([&] {
        ImageCache cache(dir.path() / "cache", {}, 2);
        EXPECT_FALSE(cache.load(idOf(1), url, {256, 256}).image);
        // A file that is there but does not decode gets a stored mark. This differs from a file
        // that changed during the read, whose thumbnail stays missing and is tried again.
        EXPECT_EQ(decodeThumbnailBlob(cache.loadRawThumbnailData(idOf(1), 0)).format, ThumbnailFormat::unavailable);
        cache.shutdown();
    });
}

TEST(FileContent, ChecksumAndPartsComeFromOneFetchOfEachByte)
{
    TempDir dir;
    const std::string jpeg = photo(2400, 1600);
    const URL url = URL::fromNativePath(dir.write("p.jpg", jpeg));
    runInLoop([&] {
        auto content = FileContent::open(url);
        ASSERT_TRUE(content);
        std::vector<std::uint8_t> head(100);
        // Moves the position to 100 before the checksum is taken. The checksum samples the file at
        // places of its own and must leave the position where the reader had it.
        content->readExactly(head);
        EXPECT_EQ(content->weakChecksum(), calculateWeakChecksum(url));
        EXPECT_EQ(content->tell(), 100u);
        content->readAll();
        // The 100 bytes of the head and the checksum's samples were fetched before readAll, which
        // has to add just the parts still lacking for the total to equal the file's length.
        EXPECT_EQ(content->bytesFetched(), jpeg.size());
        const auto bytes = *content->contiguousBytes();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), jpeg);
        content->close();
        // The check must still work after close, since it asks about the file at the URL and not
        // about the bytes already held.
        EXPECT_NO_THROW(content->checkUnchanged());
        // A file that does not exist gives a null result, not an exception, so callers test the
        // pointer before use.
        EXPECT_FALSE(FileContent::open(URL::fromNativePath(dir.path() / "gone.jpg")));
    });
}

TEST(FileContent, AFileReplacedOrRewrittenSinceItWasOpenedIsSeenAsChanged)
{
    struct Case {
        const char* name;
        // A plain function pointer: the lambdas below capture nothing, so they convert to it, and
        // each takes both paths even if it uses one.
        void (*change)(const std::filesystem::path& file, const std::filesystem::path& other);
    };
    const Case cases[] = {
        // Another file of the same size and modification time renamed onto it.
        {"replaced", [](const auto& file, const auto& other) { std::filesystem::rename(other, file); }},
        {"rewritten in place",
         [](const auto& file, const auto&) {
             // The bytes stay the same and the time alone moves. A full second is more than the
             // rounding of coarse file times could hide.
             std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(1));
         }},
        {"removed", [](const auto& file, const auto&) { std::filesystem::remove(file); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto file = dir.write("p.jpg", std::string(1000, 'a'));
        const auto other = dir.write("q.jpg", std::string(1000, 'b'));
        // With size and time made equal, the replaced case can be told only by which file it is.
        // The rename carries the copied time along.
        std::filesystem::last_write_time(other, std::filesystem::last_write_time(file));
        runInLoop([&] {
            auto content = FileContent::open(URL::fromNativePath(file));
            content->readAll();
            // The change comes after all bytes are in memory, so the check cannot rely on a
            // failing read; it has to look at the file again. A removed file counts as changed and
            // raises the same error.
            c.change(file, other);
            EXPECT_THROW(content->checkUnchanged(), FileChangedError);
        });
    }
}

} // namespace
} // namespace quillo::test::one_read_test
