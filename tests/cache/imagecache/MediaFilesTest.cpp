// Movies, RAW files and pictures with alpha through the cache's reading and
// thumbnail paths. Every fixture is written by the test.
#include <gtest/gtest.h>

#include "ClipFixture.h"
#include "base/image/BufferImageStorage.h"
#include "base/image/PixelFormat.h"
#include "base/image/colour/ColorProfile.h"
#include "cache/imagecache/FileMetadataReader.h"
#include "cache/imagecache/ImageCache.h"
#include "cache/imagecache/ThumbnailCodec.h"
#include "cache/imagecache/VideoFileReader.h"
#include "cache/metadataio/MetadataIO.h"
#include "imageio/ImageLoader.h"
#include "imageio/ImageSaver.h"
#include "imageio/raw/DngWriter.h"
#include "imageio/support/JPEGFixtures.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "support/TempDir.h"

namespace quillo::test::media_files_test {
namespace {

// Ids differ in their last byte alone, so a test that loads several files must give each its own
// n. Tests may use the same n, as each builds its cache in a TempDir of its own.
ULID idOf(std::uint8_t n)
{
    ULID id;
    id.data[0] = 7;
    id.data[15] = n;
    return id;
}

// A stored thumbnail decoded to 8-bit sRGB pixels.
CountedRef<ImageTile> decodeToSRGB(const ThumbnailData& thumbnail)
{
    // Any format other than WebP is read as a JPEG here, so callers check the stored format before
    // they rely on the pixels.
    const std::string_view extension = thumbnail.format == ThumbnailFormat::webpAdobeRGB ? "webp" : "jpg";
    // The stream is built on a span over the thumbnail's own bytes, so the thumbnail has to live
    // until loadImage returns.
    MemoryInputStream stream(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(thumbnail.data.data()), thumbnail.data.size()));
    ImageLoadSettings settings;
    settings.colorFormat = ColorFormat::sRGB;
    // Both stored formats hold Adobe RGB. The default profile says so for data that names no
    // profile of its own, and the conversion to sRGB then starts from the right colour space.
    settings.defaultColorProfile = [] { return createAdobeRGBProfile(); };
    NullMetadataHandler none;
    return loadImage(stream, extension, none, settings).image;
}

// The span points into the tile's buffer, so the caller must keep the tile while it reads the row.
// Pixels lie side by side in it: channel c of column x is at channels * x + c, with blue first,
// then green, red and, if present, alpha.
std::span<const std::uint8_t> row(const CountedRef<ImageTile>& tile, int y)
{
    return tile->getStorage<BufferImageStorage2D>(false)->buffer()->getScanline(y);
}

TEST(VideoLength, FrameRateComesFromFrameCountAndDurationAndNeverDividesByZero)
{
    // Durations count units of 100 nanoseconds: 300 frames at 30 per second last 10 seconds,
    // written as 100'000'000. The expected time is the frame count over a frame rate given as a
    // fraction.
    struct Case {
        std::int64_t duration;
        std::uint64_t frameCount;
        XMPTime expected;
    };
    // The rate is frameCount * 10'000'000 / duration in lowest terms. For the second row,
    // 3'000'000'000 / 100'100'000 reduces to 30000/1001, which a rounded rate would lose. The last
    // row is the shortest duration accepted, a single unit, and its rate is still exact.
    const Case good[] = {
        {100'000'000, 300, {300, {30, 1}}},
        {100'100'000, 300, {300, {30000, 1001}}}, // 29.97 frames per second
        {20'000'000, 50, {50, {25, 1}}},
        {10'000'000, 1, {1, {1, 1}}},
        {1, 1, {1, {10'000'000, 1}}},
    };
    for (const auto& c : good)
        EXPECT_EQ(videoLengthAsXMPTime(c.duration, c.frameCount), c.expected) << c.duration << " " << c.frameCount;

    struct Bad {
        std::int64_t duration;
        std::uint64_t frameCount;
        const char* message;
    };
    // The order of the checks shows in the messages: with both values zero, the duration is
    // reported. 2^62 frames fit a signed 64-bit count, but 2^62 * 10'000'000 does not fit 64 bits,
    // so the rate is refused. The largest unsigned value does not fit a signed count at all and is
    // refused as a count.
    const Bad bad[] = {
        {0, 300, "Video has no duration"},
        {-5, 300, "Video has no duration"},
        {100'000'000, 0, "Video has no frame rate"},
        {0, 0, "Video has no duration"},
        {1, std::uint64_t(1) << 62, "Video frame rate is out of range"},
        {1, ~std::uint64_t(0), "Video frame count is out of range"},
    };
    for (const auto& c : bad) {
        // A missing error is recorded without leaving the loop, so the remaining cases still run.
        // An exception of a type not derived from std::runtime_error is not caught here and fails
        // the whole test.
        try {
            videoLengthAsXMPTime(c.duration, c.frameCount);
            ADD_FAILURE() << "no error for " << c.duration << " " << c.frameCount;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(VideoFiles, AMovieGivesSizeLengthOrientationAndItsOwnProperties)
{
    TempDir dir;
    const auto clip = writeGreyClip(dir, "clip.mp4", 50, 0);
    // The skip has to stand in the test body. GTEST_SKIP returns from the function it is written
    // in, so inside the lambda below it would leave the lambda and not the test.
    if (clip.empty())
        GTEST_SKIP() << "this build cannot write videos";
    runInLoop([&] {
        Metadata record;
        ExtendedMetadataFields fields;
        // The null last argument asks for no preview; the DNG test passes a tile there to receive
        // one.
        loadMetadataFromDisk(urlNode(clip), record, fields, nullptr);
        // The size is that of the frames as stored. Turned by orientation 6, the picture is shown
        // as 96 x 160, so code that lays it out must apply the orientation itself.
        EXPECT_EQ(record.imageSize, Vector2i(160, 96));
        EXPECT_EQ(static_cast<int>(record.orientation), 6); // turned 90 degrees clockwise
        EXPECT_EQ(fields.duration.frameCount, 50u);
        // 50 frames at 25 per second are 2 seconds, or 20'000'000 units. The margin of 500'000 is
        // 50 milliseconds, a little over the 40 of one frame.
        EXPECT_NEAR(double(fields.duration.duration), 20'000'000.0, 500'000.0);
        // The clip states no capture time.
        EXPECT_TRUE(hasFlag(record.flags, MetadataFlags::captureTimeFallback));
        EXPECT_EQ(record.fileSize, std::filesystem::file_size(clip));
        EXPECT_NE(fields.weakChecksum, MetadataBytes16{});

        // The file's full metadata holds the same size and length.
        std::map<std::string, XMPValue, std::less<>> properties;
        // The value is lazy and the key is a view, so both are turned into owned copies within the
        // call. A key reported twice keeps its last value.
        XMPMetadataHandler handler([&](bool, std::string_view key, const XMPLazyValue& value) {
            properties.insert_or_assign(std::string(key), value());
            return true;
        });
        loadFullMetadata(urlNode(clip), URLNode{}, handler);
        // A property that was not reported makes at() throw, which fails the test here instead of
        // comparing with a default value.
        EXPECT_EQ(properties.at("tiff:ImageWidth"), XMPValue::integer(160));
        EXPECT_EQ(properties.at("tiff:ImageLength"), XMPValue::integer(96));
        ASSERT_EQ(properties.at("xmpDM:duration").kind(), XMPValue::Kind::time);
        // The outer parentheses are needed: braces do not protect commas from the preprocessor,
        // which would otherwise split the XMPTime into several macro arguments.
        EXPECT_EQ(properties.at("xmpDM:duration").get<XMPValue::Kind::time>(), (XMPTime{50, {25, 1}}));
        EXPECT_EQ(properties.at("tiff:Orientation"), XMPValue::integer(6));
    });
}

TEST(VideoFiles, ThumbnailsComeFromAKeyFrameInTheMiddle)
{
    TempDir dir;
    // Dark for the first 10 frames: a frame from the start would show it.
    const auto clip = writeGreyClip(dir, "clip.mp4", 50, 10);
    if (clip.empty())
        GTEST_SKIP() << "this build cannot write videos";
    runInLoop([&] {
        ImageCache cache(dir.path() / "cache", {}, 1);
        ImageData data = cache.load(idOf(1), urlNode(clip), {160, 96});
        ASSERT_TRUE(data.image);
        EXPECT_EQ(data.image.size(), Vector2i(160, 96));
        EXPECT_EQ(data.meta.imageSize, Vector2i(160, 96));
        // One decode serves both the picture returned and the stored thumbnail; a second one would
        // show in this count.
        EXPECT_EQ(cache.fileDecodes(), 1u);
        auto stored = decodeThumbnailBlob(cache.loadRawThumbnailData(idOf(1), 0));
        EXPECT_EQ(stored.format, ThumbnailFormat::jpegAdobeRGB);
        auto pixels = decodeToSRGB(stored);
        ASSERT_TRUE(pixels);
        EXPECT_EQ(pixels->size(), Vector2i(160, 96));
        // The sample is the green byte of column 80 in row 48, the centre of the 160 x 96 frame.
        // The middle of 50 frames is near frame 25, well past the 10 dark ones, so a bright value
        // shows that the frame was not taken from the start.
        EXPECT_GT(row(pixels, 48)[3 * 80 + 1], 200);
        // A smaller video never gets a 1024 thumbnail.
        EXPECT_TRUE(cache.loadRawThumbnailData(idOf(1), 1).empty());
        cache.shutdown();
    });
}

TEST(VideoFiles, AFileThatIsNoMovieIsInaccessibleAndGetsNoThumbnail)
{
    TempDir dir;
    const auto fake = dir.write("broken.mp4", std::string(4096, 'x'));
    LogCapture log;
    runInLoop([&] {
        Metadata record;
        ExtendedMetadataFields fields;
        // The reader itself throws, while the cache below turns the same failure into a flag on
        // the record and load returns normally without a picture.
        EXPECT_THROW(loadMetadataFromDisk(urlNode(fake), record, fields, nullptr), std::runtime_error);

        ImageCache cache(dir.path() / "cache", {}, 1);
        ImageData data = cache.load(idOf(2), urlNode(fake), {64, 64});
        EXPECT_FALSE(data.image);
        EXPECT_TRUE(hasFlag(data.meta.flags, MetadataFlags::inaccessible));
        // The blob is the four-letter mark and one format byte, five bytes with no payload. It is
        // not the same as an empty result, which means that no thumbnail is stored.
        EXPECT_EQ(cache.loadRawThumbnailData(idOf(2), 0), std::string("THF1\x03", 5));
        cache.shutdown();
    });
}

TEST(RawFiles, ADNGGivesItsRecordAndThumbnails)
{
    TempDir dir;
    DngRecipe recipe;
    recipe.previewWidth = 160;
    recipe.previewHeight = 120; // 4:3 preview of a 3:2 picture: bars to cut
    const auto bytes = writeDng(recipe);
    // The string is built from a pair of iterators because the DNG holds zero bytes, at which a C
    // string would end.
    const auto dng = dir.write("photo.dng", std::string(bytes.begin(), bytes.end()));
    runInLoop([&] {
        Metadata record;
        ExtendedMetadataFields fields;
        CountedRef<ImageTile> preview;
        loadMetadataFromDisk(urlNode(dng), record, fields, &preview);
        // The size is that of the raw picture, although the 160 x 120 preview is handed out by the
        // same call.
        EXPECT_EQ(record.imageSize, Vector2i(768, 512));
        EXPECT_FALSE(hasFlag(record.flags, MetadataFlags::captureTimeFallback));
        EXPECT_EQ(record.captureTime.stdTime(), parseXMPDateTime("2024-05-06T07:08:09").instant());
        EXPECT_EQ(fields.make, "Quillo");
        EXPECT_EQ(fields.model, "Test Camera");
        EXPECT_FLOAT_EQ(fields.exposureTime, 1.0f / 125);
        EXPECT_NE(fields.weakImageID, 0u);
        ASSERT_TRUE(preview);
        // At 3:2, a width of 160 needs 106.67 rows. That leaves 13.33 of the 120 rows as bars,
        // 6.67 on each side; cutting 7 whole rows from both gives 106.
        EXPECT_EQ(preview->size(), Vector2i(160, 106)); // 7 rows cut at the top and bottom

        ImageCache cache(dir.path() / "cache", {}, 1);
        ImageData data = cache.load(idOf(3), urlNode(dng), {300, 200});
        ASSERT_TRUE(data.image);
        EXPECT_EQ(data.image.size(), Vector2i(300, 200));
        EXPECT_EQ(data.meta.imageSize, Vector2i(768, 512));
        auto stored = decodeThumbnailBlob(cache.loadRawThumbnailData(idOf(3), 0));
        EXPECT_EQ(stored.format, ThumbnailFormat::jpegAdobeRGB);
        auto thumbnail = decodeThumbnail(stored, {0, 0});
        ASSERT_TRUE(thumbnail);
        // The shorter side is brought to 256: 768 * 256 / 512 = 384. Decoding with a size of {0,
        // 0} gives the thumbnail as it is stored, so this measures the stored size and not a
        // requested one.
        EXPECT_EQ(thumbnail->size(), Vector2i(384, 256));
        cache.shutdown();
    });
}

// A 16 x 16 PNG, transparent in its left half when `alpha`.
std::filesystem::path writePNG(const TempDir& dir, const std::string& name, bool alpha)
{
    // The same colour is written to every pixel, also where alpha is 0, so the colour is straight
    // and not multiplied by alpha.
    auto buffer = CountedRef<ImageBuffer>::create(16, 16, alpha ? PixelFormat::bgra32u : PixelFormat::bgr24u);
    const int channels = alpha ? 4 : 3;
    for (int y = 0; y < 16; ++y) {
        auto line = buffer->getScanline(y);
        for (int x = 0; x < 16; ++x) {
            line[channels * x] = 40;      // blue
            line[channels * x + 1] = 90;  // green
            line[channels * x + 2] = 200; // red
            if (alpha)
                line[channels * x + 3] = x < 8 ? 0 : 255;
        }
    }
    const auto path = dir.path() / name;
    // A save that fails is raised here, so that a missing fixture is not mistaken for a fault in
    // the cache.
    if (!saveImageFile(buffer, path, "png", {}, {}))
        throw std::runtime_error("PNG fixture not written");
    return path;
}

TEST(ImageCache, SmallPNGsGetThumbnailsAndAlphaIsKeptInWebP)
{
    TempDir dir;
    struct Case {
        bool alpha;
        ThumbnailFormat format;
    };
    // Alpha alone decides the format: JPEG cannot hold it, so the transparent picture must come
    // out as WebP.
    const Case cases[] = {{true, ThumbnailFormat::webpAdobeRGB}, {false, ThumbnailFormat::jpegAdobeRGB}};
    runInLoop([&] {
        ImageCache cache(dir.path() / "cache", {}, 1);
        // Each case takes a new id, or the second load could be answered with what the cache holds
        // for the first picture.
        std::uint8_t n = 10;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.alpha ? "with alpha" : "without alpha");
            const auto png = writePNG(dir, c.alpha ? "alpha.png" : "plain.png", c.alpha);
            ImageData data = cache.load(idOf(n), urlNode(png), {16, 16});
            ASSERT_TRUE(data.image);
            EXPECT_EQ(data.image.size(), Vector2i(16, 16));
            auto stored = decodeThumbnailBlob(cache.loadRawThumbnailData(idOf(n), 0));
            EXPECT_EQ(stored.format, c.format);
            // Through the cache's own decoder, and in 8-bit sRGB for the pixels.
            auto decoded = decodeThumbnail(stored, {0, 0});
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->size(), Vector2i(16, 16));
            auto pixels = decodeToSRGB(stored);
            ASSERT_TRUE(pixels);
            EXPECT_EQ(hasAlpha(pixels->internalFormat()), c.alpha);
            const auto line = row(pixels, 8);
            const int channels = c.alpha ? 4 : 3;
            // Column 12 lies in the opaque half, four columns from the edge at 8, so the lossy
            // coding of the edge hardly touches its colour. Column 2 below stands for the
            // transparent half.
            const int x = 12;
            EXPECT_NEAR(line[channels * x + 2], 200, 12); // red
            EXPECT_NEAR(line[channels * x + 1], 90, 12);  // green
            if (c.alpha) {
                EXPECT_LT(line[4 * 2 + 3], 8);
                EXPECT_GT(line[4 * 12 + 3], 247);
            }
            ++n;
        }
        cache.shutdown();
    });
}

// The size tags of EXIF's thumbnail directory do not size the picture or
// its thumbnails.
TEST(ImageCache, AJPEGIsSizedByItsFrameHeaderNotByItsExifThumbnail)
{
    TempDir dir;
    JPEGEncodeOptions options;
    // The main directory gets no size tags. Only the thumbnail's directory carries them, with a
    // real 256 x 192 JPEG behind, so a reader that mixes up the directories reports that size.
    options.segments = {exifSegmentOf(
        {exifText(0x010F, "Camera")}, {}, {exifLong(0x0100, 256), exifLong(0x0101, 192)}, makeJPEG(256, 192))};
    const auto bytes = makeJPEG(1280, 960, options);
    const auto path = dir.write("photo.jpg", std::string(bytes.begin(), bytes.end()));
    runInLoop([&] {
        Metadata record;
        ExtendedMetadataFields fields;
        loadMetadataFromDisk(urlNode(path), record, fields, nullptr);
        EXPECT_EQ(record.imageSize, Vector2i(1280, 960));

        ImageCache cache(dir.path() / "cache", {}, 1);
        // The request equals the size of the embedded thumbnail, which makes that thumbnail the
        // tempting shortcut. The cache must still store one made to the size of the picture.
        ImageData data = cache.load(idOf(20), urlNode(path), {256, 192});
        ASSERT_TRUE(data.image);
        EXPECT_EQ(data.meta.imageSize, Vector2i(1280, 960));
        // 256 pixels on the shorter side of the picture, not the thumbnail's 256 x 192.
        EXPECT_FALSE(cache.isMissingThumbnail(idOf(20), 0));
        auto thumbnail = decodeThumbnail(decodeThumbnailBlob(cache.loadRawThumbnailData(idOf(20), 0)), {0, 0});
        ASSERT_TRUE(thumbnail);
        // 1280 * 256 / 960 is 341.33, and the longer side is rounded up to 342.
        EXPECT_EQ(thumbnail->size(), Vector2i(342, 256));
        cache.shutdown();
    });
}

TEST(ThumbnailCodec, WebPThumbnailsAreCheckedLikeJPEGs)
{
    using namespace std::string_literals;
    // A real WebP payload passes; JPEG bytes under the WebP format do not.
    auto tile = CountedRef<ImageTile>::create(CountedRef<ImageBuffer>::create(8, 8, PixelFormat::bgra32u),
                                              ImageRenderFlags{});
    ThumbnailData webp = createThumbnail(tile, true);
    ASSERT_EQ(webp.format, ThumbnailFormat::webpAdobeRGB);
    EXPECT_NO_THROW(validatePeerThumbnailBlob(encodeThumbnailBlob(webp)));
    // The two checks fail differently: the validator throws on a payload that does not match its
    // format byte, while decodeThumbnail returns null, as the next checks show.
    EXPECT_THROW(validatePeerThumbnailBlob("THF1\x04\xff\xd8\xff"s), std::runtime_error);
    EXPECT_FALSE(decodeThumbnail({"\xff\xd8\xff\xe0", ThumbnailFormat::webpAdobeRGB}, {8, 8}));
    // WebP bytes labelled as a JPEG are not handed to any decoder.
    EXPECT_FALSE(decodeThumbnail({webp.data, ThumbnailFormat::jpegAdobeRGB}, {8, 8}));
    // The same bytes and the same requested size decode under their right label, so the null above
    // comes from the wrong label.
    EXPECT_TRUE(decodeThumbnail(webp, {8, 8}));
}

TEST(ThumbnailCodec, HalfTransparentPixelsSurviveAWebPRoundTripThroughTheWorkingSpace)
{
    // Straight (not premultiplied) sRGB at half coverage.
    auto buffer = CountedRef<ImageBuffer>::create(8, 8, PixelFormat::bgra32u);
    for (int y = 0; y < 8; ++y) {
        auto line = buffer->getScanline(y);
        for (int x = 0; x < 8; ++x) {
            line[4 * x] = 40;
            line[4 * x + 1] = 90;
            line[4 * x + 2] = 200;
            line[4 * x + 3] = 128;
        }
    }
    ThumbnailData first = createThumbnail(CountedRef<ImageTile>::create(buffer, ImageRenderFlags{}), true);
    ASSERT_EQ(first.format, ThumbnailFormat::webpAdobeRGB);
    // Decoded into the premultiplied working space and encoded again from there.
    auto working = decodeThumbnail(first, {0, 0});
    ASSERT_TRUE(working);
    // This is the step at risk: the working tile is premultiplied, and the encoder has to divide
    // by alpha again before it writes straight colour.
    ThumbnailData second = createThumbnail(working);
    ASSERT_EQ(second.format, ThumbnailFormat::webpAdobeRGB);
    for (const ThumbnailData* data : {&first, &second}) {
        auto pixels = decodeToSRGB(*data);
        ASSERT_TRUE(pixels);
        ASSERT_TRUE(hasAlpha(pixels->internalFormat()));
        const auto line = row(pixels, 4);
        EXPECT_NEAR(line[4 * 4 + 3], 128, 3);
        // Premultiplied colour written as if it were straight would give a red of about 200 * 128
        // / 255 = 100, far outside the margin of 12. The loop checks both generations, so a loss
        // in the first encode is told from one in the second.
        EXPECT_NEAR(line[4 * 4 + 2], 200, 12);
        EXPECT_NEAR(line[4 * 4 + 1], 90, 12);
    }
}

} // namespace
} // namespace quillo::test::media_files_test
