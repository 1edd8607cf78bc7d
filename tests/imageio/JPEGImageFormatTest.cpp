/*
 * Tests JPEGImageFormat::load from claiming a stream to handing out pixels and metadata, and then
 * encodeJPEG. Most load tests encode a colour ramp with makeJPEG, run it through loadJPEG and
 * compare status, sizes, crop region and pixels with values worked out from the ramp. Others
 * damage, cut or patch the encoded bytes and check which status and which partial results remain.
 * The encoder tests at the end need no decoder: they compare the files that two ways of handing
 * over the same pixels produce.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "base/image/BufferImageStorage.h"
#include "base/image/colour/ColorProfile.h"
#include "imageio/ImageLoader.h"
#include "imageio/jpeg/JPEGEncoder.h"
#include "imageio/jpeg/JPEGImageFormat.h"
#include "support/JPEGFixtures.h"
#include "support/EveryXMPValue.h"
#include "support/LogCapture.h"
#include "support/ScopedTimeZone.h"
#include "tests/base/metadata/RealShapedExif.h"

namespace quillo {
namespace {

using test::makeJPEG;
using R = ImageRepresentation;
namespace mf = metadata_fields;

// The status and the result belong together because a load that fails may still have filled in
// parts of the result, such as the uncropped size.
struct Loaded {
    ImageIOStatus status;
    ImageLoadResult result;
};

// The handler type is a template parameter because MetadataSink finds out from the type whether
// XMP is taken. The null handler is the default for tests that look at pixels or status only.
template <class H = NullMetadataHandler>
Loaded loadJPEG(std::span<const std::uint8_t> bytes, const ImageLoadSettings& settings, H& handler = NullMetadataHandler::inst,
                std::string_view extension = "jpg")
{
    MemoryInputStream stream(bytes);
    MetadataSink sink(handler);
    // The result is passed by reference and filled in by load, so it can be looked at whatever the
    // status says.
    Loaded loaded{ImageIOStatus::error, {}};
    loaded.status = JPEGImageFormat::load(stream, extension, sink, settings, loaded.result);
    return loaded;
}

ImageLoadSettings srgbSettings(R min = R::full, R max = R::full)
{
    ImageLoadSettings settings;
    settings.minRepresentation = min;
    settings.maxRepresentation = max;
    // With sRGB the pixels come out as 8-bit values that can be compared with the ramp; the
    // default settings give half floats instead.
    settings.colorFormat = ColorFormat::sRGB;
    return settings;
}

PixelFormat formatOf(const ImageLoadResult& result)
{
    return result.image->getAnyStorageTarget()->internalFormat();
}

CountedRef<const ImageBuffer> pixelsOf(const ImageLoadResult& result)
{
    // The callback captures this variable by reference and shares ownership of the buffer through
    // it, so the pixels stay valid after the callback has returned. It has to run before
    // readBuffer returns, or the result would be null.
    CountedRef<const ImageBuffer> pixels;
    result.image->getStorage<BufferImageStorage2D>(true)->readBuffer(
        [&](const CountedRef<const ImageBuffer>& buffer) { pixels = buffer; });
    return pixels;
}

// The largest channel difference between a decoded bgr24u pixel and the
// ramp at a full-size position.
int rampError(const ImageBuffer& pixels, int x, int y, Vector2i fullPosition, Vector2i fullSize)
{
    const auto row = pixels.getScanline(y);
    const auto expected = test::rampColor(fullPosition.x(), fullPosition.y(), fullSize.x(), fullSize.y());
    // The decoded rows are in BGR order and the ramp in RGB, so byte 2 of a pixel is compared with
    // channel 0 and byte 0 with channel 2.
    return std::max({std::abs(row[3 * x + 2] - expected[0]), std::abs(row[3 * x + 1] - expected[1]),
                     std::abs(row[3 * x] - expected[2])});
}

std::vector<std::uint8_t> withThumbnail(int width, int height)
{
    JPEGEncodeOptions options;
    // The thumbnail is 160 x 120 whatever the picture's size, so a result of that size can only
    // come from the EXIF segment in tests that use other picture sizes.
    options.segments.push_back(test::exifSegment(6, makeJPEG(160, 120)));
    return makeJPEG(width, height, options);
}

TEST(JPEGImageFormat, ConformanceOverRepresentationsTargetsAndCrops)
{
    const std::vector<std::uint8_t> file = withThumbnail(800, 600);
    struct Case {
        const char* name;
        R min;
        R max;
        Vector2i target;
        Recti crop;
        bool image;
        Vector2i uncropped;
        Recti cropRect;
    };
    // The thumbnail is preferred when the range allows it, and then size target and crop are
    // ignored. The crop case shows the block grid: 100 goes down to 96, 300 up to 304 and 200 up
    // to 208, which are multiples of 16. A preview is never found here, so that case gives the
    // size and no image, yet counts as ok.
    const Case cases[] = {
        {"noImage", R::none, R::none, {}, {}, false, {800, 600}, {}},
        {"thumbnail", R::thumbnail, R::thumbnail, {}, {}, true, {160, 120}, {{0, 0}, {160, 120}}},
        {"thumbnail wins over full", R::thumbnail, R::full, {400, 300}, {{1, 1}, {2, 2}}, true, {160, 120},
         {{0, 0}, {160, 120}}},
        {"full", R::full, R::full, {}, {}, true, {800, 600}, {{0, 0}, {800, 600}}},
        {"target", R::full, R::full, {200, 150}, {}, true, {200, 150}, {{0, 0}, {200, 150}}},
        {"crop", R::full, R::full, {}, {{100, 100}, {300, 200}}, true, {800, 600}, {{96, 96}, {304, 208}}},
        {"preview only", R::preview, R::preview, {}, {}, false, {800, 600}, {}},
    };
    for (const Case& c : cases) {
        ImageLoadSettings settings = srgbSettings(c.min, c.max);
        settings.sizeTarget = c.target;
        settings.cropRect = c.crop;
        const Loaded loaded = loadJPEG(file, settings);
        EXPECT_EQ(loaded.status, ImageIOStatus::ok) << c.name;
        // ASSERT stops the test on a mismatch, because the checks further down dereference the
        // image.
        ASSERT_EQ(bool(loaded.result.image), c.image) << c.name;
        EXPECT_EQ(loaded.result.uncroppedSize, c.uncropped) << c.name;
        EXPECT_EQ(loaded.result.cropRect, c.cropRect) << c.name;
        if (c.image) {
            EXPECT_EQ(formatOf(loaded.result), PixelFormat::bgr24u) << c.name;
            // The crop rectangle describes the region that was decoded, not the one asked for, so
            // its extents equal the image size.
            EXPECT_EQ(loaded.result.image->size(), c.cropRect.extents()) << c.name;
        }
    }
}

// Having no thumbnail is no failure: the load answers ok, without an image, and reports the
// picture's own size.
TEST(JPEGImageFormat, ThumbnailOnlyWithoutEmbeddedThumbnailIsMetadataOnly)
{
    const Loaded loaded = loadJPEG(makeJPEG(64, 48), srgbSettings(R::thumbnail, R::thumbnail));
    EXPECT_EQ(loaded.status, ImageIOStatus::ok);
    EXPECT_FALSE(loaded.result.image);
    EXPECT_EQ(loaded.result.uncroppedSize, Vector2i(64, 48));
}

TEST(JPEGImageFormat, ScaledAndCroppedDecodesOfALargePicture)
{
    JPEGEncodeOptions options;
    options.quality = 80;
    const std::vector<std::uint8_t> file = makeJPEG(4000, 3000, options);

    ImageLoadSettings settings = srgbSettings();
    settings.sizeTarget = {1000, 1000};
    Loaded loaded = loadJPEG(file, settings);
    ASSERT_EQ(loaded.status, ImageIOStatus::ok);
    // The scale goes in eighths and the result must cover the target on both sides. 2/8 would give
    // 1000 x 750, too low for 1000, so 3/8 is taken: 1500 x 1125.
    EXPECT_EQ(loaded.result.image->size(), Vector2i(1500, 1125));
    EXPECT_EQ(loaded.result.uncroppedSize, Vector2i(1500, 1125));

    // At 1/2 with a crop: the region covers the request on 8-pixel blocks.
    settings.sizeTarget = {2000, 1500};
    // The crop is given in full-size pixels, the result in scaled ones. Halved, x runs from 500 to
    // 1000.5 and y from 500 to 800.5. Widened to multiples of 8 that is 496 to 1008 and 496 to
    // 808, so the image is 512 x 312.
    settings.cropRect = {{1000, 1000}, {2001, 1601}};
    loaded = loadJPEG(file, settings);
    ASSERT_EQ(loaded.status, ImageIOStatus::ok);
    EXPECT_EQ(loaded.result.image->size(), Vector2i(512, 312));
    EXPECT_EQ(loaded.result.cropRect, (Recti{{496, 496}, {1008, 808}}));
    EXPECT_EQ(loaded.result.uncroppedSize, Vector2i(2000, 1500));
    const auto pixels = pixelsOf(loaded.result);
    // A decoded pixel maps back by adding the region's origin and doubling: (0, 0) stands for
    // (992, 992) in the picture. The four corners would show a region that is shifted or scaled
    // wrongly.
    for (const Vector2i p : {Vector2i(0, 0), Vector2i(511, 0), Vector2i(0, 311), Vector2i(511, 311), Vector2i(256, 150)})
        EXPECT_LE(rampError(*pixels, p.x(), p.y(), (p + Vector2i(496, 496)) * 2, {4000, 3000}), 6) << p;
}

TEST(JPEGImageFormat, DecodedPixelsFollowTheSourceInEveryLayout)
{
    struct Case {
        const char* name;
        ImageSaveSubsampling subsampling;
        bool progressive;
        int components;
    };
    const Case cases[] = {
        {"4:2:0", ImageSaveSubsampling::sample420, false, 3},
        {"4:4:4", ImageSaveSubsampling::sample444, false, 3},
        {"4:2:2 progressive", ImageSaveSubsampling::sample422, true, 3},
        {"4:1:1", ImageSaveSubsampling::sample411, false, 3},
        {"grey", ImageSaveSubsampling::sample444, false, 1},
    };
    for (const Case& c : cases) {
        JPEGEncodeOptions options;
        options.quality = 95;
        options.subsampling = c.subsampling;
        options.progressive = c.progressive;
        const std::vector<std::uint8_t> file = makeJPEG(300, 200, options, c.components);
        // An empty rectangle asks for the whole picture. The other has edges that fall on no block
        // boundary, so the decoder has to widen it.
        for (const Recti crop : {Recti{}, Recti{{70, 33}, {171, 90}}}) {
            ImageLoadSettings settings = srgbSettings();
            settings.cropRect = crop;
            const Loaded loaded = loadJPEG(file, settings);
            ASSERT_EQ(loaded.status, ImageIOStatus::ok) << c.name;
            const auto pixels = pixelsOf(loaded.result);
            // Pixel positions count from the decoded region and not from the request, so its
            // origin is added before the ramp is looked up.
            const Vector2i origin = loaded.result.cropRect.mins;
            EXPECT_TRUE(loaded.result.cropRect.contains(crop.isEmpty() ? Recti{{0, 0}, {300, 200}} : crop)) << c.name;
            for (int y = 0; y < pixels->height(); y += 7)
                for (int x = 0; x < pixels->width(); x += 5) {
                    if (c.components == 1) {
                        const auto row = pixels->getScanline(y);
                        const auto expected = test::rampColor(origin.x() + x, origin.y() + y, 300, 200)[0];
                        // A grey file is decoded to three channels. The value is compared with the
                        // ramp's first channel, and the blue and red bytes have to be the same.
                        ASSERT_LE(std::abs(row[3 * x] - expected), 4) << c.name;
                        ASSERT_EQ(row[3 * x], row[3 * x + 2]) << c.name;
                    } else {
                        ASSERT_LE(rampError(*pixels, x, y, origin + Vector2i(x, y), {300, 200}), 8)
                            << c.name << " at " << x << "," << y;
                    }
                }
        }
    }
}

TEST(JPEGImageFormat, DecodedSizeLimit)
{
    JPEGEncodeOptions options;
    options.quality = 50;
    const std::vector<std::uint8_t> file = makeJPEG(20000, 10000, options);

    test::LogCapture log;
    Loaded loaded = loadJPEG(file, srgbSettings());
    // The refusal is an error and not a formatError, because the file itself is well formed.
    EXPECT_EQ(loaded.status, ImageIOStatus::error);
    EXPECT_FALSE(loaded.result.image);
    EXPECT_TRUE(log.contains("Cropped image size too large to be loaded: 20000 x 10000"));

    ImageLoadSettings settings = srgbSettings();
    // The limit applies to the region to be decoded, not to the picture, so a strip of the same
    // file loads. Its 100 rows grow to 112, the next multiple of 16; 16384 is already one.
    settings.cropRect = {{0, 0}, {16384, 100}};
    loaded = loadJPEG(file, settings);
    ASSERT_EQ(loaded.status, ImageIOStatus::ok);
    EXPECT_EQ(loaded.result.image->size(), Vector2i(16384, 112));
}

TEST(JPEGImageFormat, ClaimsByContentNotByExtension)
{
    const std::vector<std::uint8_t> jpeg = makeJPEG(32, 32);
    // The segment announces 16 bytes and the data ends after 7 of them, so the signature is there
    // but the header cannot be completed.
    std::vector<std::uint8_t> shortJPEG = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0};
    const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    struct Case {
        const char* name;
        std::span<const std::uint8_t> bytes;
        std::string_view extension;
        ImageIOStatus status;
    };
    // Refusals are silent.
    test::LogCapture log;
    const Case refused[] = {
        {"empty", {}, "jpg", ImageIOStatus::unsupportedFormat},
        {"2 bytes", std::span(jpeg).first(2), "jpg", ImageIOStatus::unsupportedFormat},
        {"png", png, "jpg", ImageIOStatus::unsupportedFormat},
    };
    for (const Case& c : refused)
        EXPECT_EQ(loadJPEG(c.bytes, srgbSettings(), NullMetadataHandler::inst, c.extension).status, c.status) << c.name;
    // Looking at a foreign stream must not leave decoder messages in the log, as the loader may
    // offer a file to a format that does not know it.
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find("turbojpeg"), std::string::npos) << line;

    // The signature alone claims a stream, however short.
    const Case claimed[] = {
        {"3 bytes", std::span(jpeg).first(3), "jpg", ImageIOStatus::formatError},
        {"11 bytes", shortJPEG, "jpg", ImageIOStatus::formatError},
        {"12 bytes", std::span(jpeg).first(12), "jpg", ImageIOStatus::formatError},
        {"a JPEG named png", jpeg, "png", ImageIOStatus::ok},
    };
    for (const Case& c : claimed)
        EXPECT_EQ(loadJPEG(c.bytes, srgbSettings(), NullMetadataHandler::inst, c.extension).status, c.status) << c.name;
}

TEST(JPEGImageFormat, CropOutsideThePictureIsAnError)
{
    const std::vector<std::uint8_t> file = makeJPEG(64, 64);
    // The right and bottom edges are exclusive, so x = 64 is already outside a picture 64 pixels
    // wide. The three regions lie beyond the right side, right against it, and before the origin.
    for (const Recti crop : {Recti{{100, 0}, {120, 10}}, Recti{{64, 0}, {70, 64}}, Recti{{-20, -20}, {-1, -1}}}) {
        ImageLoadSettings settings = srgbSettings();
        settings.cropRect = crop;
        test::LogCapture log;
        const Loaded loaded = loadJPEG(file, settings);
        EXPECT_EQ(loaded.status, ImageIOStatus::error) << crop;
        EXPECT_FALSE(loaded.result.image) << crop;
        // The size is known from the header before the crop is looked at, so it is reported with
        // the error as well.
        EXPECT_EQ(loaded.result.uncroppedSize, Vector2i(64, 64)) << crop;
        EXPECT_TRUE(log.contains("Failed to set jpeg-turbo cropping region")) << crop;
    }
    // An empty request inside the picture decodes the block it lies in.
    ImageLoadSettings settings = srgbSettings();
    // The width is zero here but the position is inside. The decoded region has to contain the
    // request, although the request itself covers no pixel.
    settings.cropRect = Recti{{10, 10}, {10, 50}};
    const Loaded loaded = loadJPEG(file, settings);
    ASSERT_EQ(loaded.status, ImageIOStatus::ok);
    ASSERT_TRUE(loaded.result.image);
    EXPECT_TRUE(loaded.result.cropRect.contains(settings.cropRect)) << loaded.result.cropRect;
}

TEST(JPEGImageFormat, AThumbnailIsConvertedFromItsOwnProfile)
{
    JPEGEncodeOptions plain;
    plain.segments.push_back(test::exifSegment(6, makeJPEG(160, 120)));
    JPEGEncodeOptions adobe = plain;
    // Both files carry the same thumbnail bytes; only the outer file's profile differs. Equal rows
    // therefore mean that this profile was not applied to the thumbnail.
    adobe.iccProfile = createAdobeRGBProfile()->iccData();
    const auto thumbnailRow = [](const std::vector<std::uint8_t>& file) {
        const Loaded loaded = loadJPEG(file, srgbSettings(R::thumbnail, R::full));
        EXPECT_EQ(loaded.status, ImageIOStatus::ok);
        EXPECT_EQ(loaded.result.uncroppedSize, Vector2i(160, 120));
        const auto row = pixelsOf(loaded.result)->getScanline(60);
        return std::vector<std::uint8_t>(row.begin(), row.end());
    };
    // The picture's Adobe RGB profile does not describe the thumbnail.
    EXPECT_EQ(thumbnailRow(makeJPEG(640, 480, adobe)), thumbnailRow(makeJPEG(640, 480, plain)));
}

TEST(JPEGImageFormat, MetadataReachesTheHandler)
{
    JPEGEncodeOptions options;
    options.segments = {test::exifSegment(6), test::xmpSegment(test::samplePacket), test::iptcSegment("Harbour")};
    const std::vector<std::uint8_t> file = makeJPEG(400, 200, options);
    ImageLoadSettings settings = ImageLoadSettings::noImage();
    // The target changes the reported size, to 100 x 50, but not the width and length given to the
    // handler, which stay those of the file.
    settings.sizeTarget = {100, 50};

    test::RecordingXMPHandler xmp;
    Loaded loaded = loadJPEG(file, settings, xmp);
    EXPECT_EQ(loaded.status, ImageIOStatus::ok);
    // Stops before the indexed checks below if the list is too short. Width, length, orientation
    // and headline make up the four.
    ASSERT_GE(xmp.fields.size(), 4u);
    // The full size first, as 4 little-endian bytes.
    EXPECT_EQ(xmp.fields[0].first, mf::imageWidth);
    // 400 is 0x0190, so its little-endian bytes are 0x90, 0x01, 0, 0.
    EXPECT_EQ(xmp.fields[0].second, std::vector<std::uint8_t>({0x90, 0x01, 0, 0}));
    EXPECT_EQ(xmp.fields[1].first, mf::imageLength);
    EXPECT_EQ(xmp.fields[1].second, std::vector<std::uint8_t>({200, 0, 0, 0}));
    EXPECT_TRUE(xmp.has(mf::orientation));
    EXPECT_TRUE(xmp.has(mf::iptcHeadline));
    EXPECT_EQ(xmp.keys, std::vector<std::string>{"xmp:Rating"});
    EXPECT_EQ(loaded.result.uncroppedSize, Vector2i(100, 50));

    // A handler without XMP gets the native fields only.
    test::RecordingHandler native;
    loadJPEG(file, settings, native);
    // The native handler must get as many fields as the XMP one. XMP properties come on top and do
    // not replace native fields.
    EXPECT_EQ(native.fields.size(), xmp.fields.size());
}

// A phone writes its position as text with decimal commas and one-letter
// references; the file has its position and its date.
TEST(JPEGImageFormat, APositionWrittenAsTextIsRead)
{
    test::ScopedTimeZone zone("UTC");
    const std::vector<std::uint8_t> tiff = test::phoneExifWithTextGPS();
    // The fixture is bare TIFF data. In a JPEG it needs the \"Exif\" identifier and two zero bytes
    // in front to be recognised as an EXIF segment.
    JPEGMarkerSegment exif{0xE1, {'E', 'x', 'i', 'f', 0, 0}};
    exif.payload.insert(exif.payload.end(), tiff.begin(), tiff.end());
    JPEGEncodeOptions options;
    options.segments = {exif};
    test::EveryXMPValue read;
    ASSERT_EQ(loadJPEG(makeJPEG(64, 32, options), ImageLoadSettings::noImage(), read.handler).status,
              ImageIOStatus::ok);
    read.handler.finalize();
    EXPECT_EQ(read.failures, std::vector<std::string>{});
    struct Expected {
        const char* key;
        XMPGPSCoord::Ref reference;
        int degrees;
        double minutes;
    };
    // Seconds become a fraction of the minutes, with degrees kept apart: 50 minutes and 34.0118
    // seconds are 50.566863 minutes, and 10 minutes and 58.2836 seconds are 10.971393.
    for (const Expected& e : {Expected{"exif:GPSLatitude", XMPGPSCoord::Ref::north, 52, 50 + 34.0118 / 60},
                              Expected{"exif:GPSLongitude", XMPGPSCoord::Ref::east, 11, 10 + 58.2836 / 60}}) {
        // Both assertions guard what follows: at needs the key to be there, and get needs the
        // value to be a coordinate.
        ASSERT_TRUE(read.values.contains(e.key)) << e.key;
        const XMPValue& value = read.values.at(e.key);
        ASSERT_TRUE(value.is<XMPValueTypes::gpsCoordinate>()) << e.key;
        const XMPGPSCoord& coordinate = value.get<XMPValueTypes::gpsCoordinate>();
        EXPECT_EQ(coordinate.reference, e.reference) << e.key;
        EXPECT_EQ(coordinate.degrees, e.degrees) << e.key;
        EXPECT_NEAR(coordinate.minutes, e.minutes, 1e-9) << e.key;
    }
    ASSERT_TRUE(read.values.contains("exif:DateTimeOriginal"));
    EXPECT_EQ(read.values.at("exif:DateTimeOriginal").get<XMPValueTypes::dateTime>().civil(),
              (XMPCivilTime{2014, 4, 26, 19, 9, 19, 0}));
}

TEST(JPEGImageFormat, DamagedMetadataBlocksLoseOnlyTheirFields)
{
    JPEGEncodeOptions options;
    // Three blocks, each broken in its own way: EXIF without a valid TIFF header, a Photoshop
    // resource that announces 40 bytes and has none, and text that is not XML. None of them may
    // stop the others or the picture.
    options.segments = {{0xE1, {'E', 'x', 'i', 'f', 0, 0, 'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X'}},
                        {0xED, {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0, '8', 'B', 'I', 'M',
                                4, 4, 0, 0, 0, 0, 0, 40}},
                        test::xmpSegment("<not xml")};
    const std::vector<std::uint8_t> file = makeJPEG(64, 48, options);
    test::RecordingXMPHandler handler;
    test::LogCapture log;
    const Loaded loaded = loadJPEG(file, srgbSettings(), handler);
    EXPECT_EQ(loaded.status, ImageIOStatus::ok);
    EXPECT_TRUE(loaded.result.image);
    // The two fields are the width and the length, which come from the frame header and need none
    // of the broken blocks.
    EXPECT_EQ(handler.fields.size(), 2u);
    EXPECT_TRUE(log.contains("Failed to read EXIF data"));

    // An XMP packet that is not UTF-8.
    JPEGEncodeOptions badText;
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is a plain bracket and cannot continue it.
    // The packet is dropped whole, so no key arrives.
    badText.segments = {test::xmpSegment("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\xC3\x28</x:xmpmeta>")};
    test::RecordingXMPHandler second;
    EXPECT_EQ(loadJPEG(makeJPEG(64, 48, badText), srgbSettings(), second).status, ImageIOStatus::ok);
    EXPECT_TRUE(second.keys.empty());
}

TEST(JPEGImageFormat, EmbeddedProfileDecidesTheConversion)
{
    const auto plain = makeJPEG(64, 48);
    JPEGEncodeOptions adobe;
    adobe.iccProfile = createAdobeRGBProfile()->iccData();
    JPEGEncodeOptions junk;
    // These 300 bytes are passed on as a profile but do not form one.
    junk.iccProfile.assign(300, 0x5A);

    const auto decodeRow = [](const std::vector<std::uint8_t>& file) {
        const Loaded loaded = loadJPEG(file, srgbSettings());
        EXPECT_EQ(loaded.status, ImageIOStatus::ok);
        const auto pixels = pixelsOf(loaded.result);
        const auto row = pixels->getScanline(40);
        return std::vector<std::uint8_t>(row.begin(), row.end());
    };
    const auto reference = decodeRow(plain);
    // The pixels must differ from the plain file's, which shows that a valid profile is really
    // applied.
    EXPECT_NE(decodeRow(makeJPEG(64, 48, adobe)), reference);

    test::LogCapture log;
    // With an unreadable profile the picture is decoded as if it had none, and the log tells about
    // it.
    EXPECT_EQ(decodeRow(makeJPEG(64, 48, junk)), reference);
    EXPECT_TRUE(log.contains("Failed to load embedded ICC profile for jpg"));
}

TEST(JPEGImageFormat, WorkingFormatIsHalfFloat)
{
    const Loaded loaded = loadJPEG(makeJPEG(40, 30), ImageLoadSettings::defaults());
    ASSERT_EQ(loaded.status, ImageIOStatus::ok);
    EXPECT_EQ(formatOf(loaded.result), PixelFormat::rgb48f);
}

// Sets the precision byte and the size of the first SOF0 segment.
std::vector<std::uint8_t> patchFrameHeader(std::vector<std::uint8_t> file, int precision, int width, int height)
{
    // The search starts behind the two bytes of the start marker and looks for the baseline frame
    // marker alone, so a progressive file ends in the failure below. It compares raw bytes and
    // does not walk the segments, so it suits fixtures without metadata that might hold the same
    // pair.
    for (std::size_t i = 2; i + 9 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xC0) {
            // Behind the marker come two length bytes, then the precision, then height before
            // width, both with the high byte first. 16000 is 0x3E80 and is stored as 0x3E, 0x80.
            file[i + 4] = std::uint8_t(precision);
            file[i + 5] = std::uint8_t(height >> 8);
            file[i + 6] = std::uint8_t(height);
            file[i + 7] = std::uint8_t(width >> 8);
            file[i + 8] = std::uint8_t(width);
            return file;
        }
    ADD_FAILURE() << "no frame header";
    return file;
}

TEST(JPEGImageFormat, HostileHeadersAnswerFormatError)
{
    const std::vector<std::uint8_t> file = makeJPEG(64, 48);
    // 12-bit data cannot be decoded by this 8-bit build.
    EXPECT_EQ(loadJPEG(patchFrameHeader(file, 12, 64, 48), srgbSettings()).status, ImageIOStatus::formatError);

    // A huge size over a few hundred bytes of data: refused before any
    // pixel memory is taken, although the size is still reported.
    const auto huge = patchFrameHeader(file, 8, 16000, 16000);
    test::LogCapture log;
    Loaded loaded = loadJPEG(huge, srgbSettings());
    EXPECT_EQ(loaded.status, ImageIOStatus::formatError);
    EXPECT_TRUE(log.contains("implausible"));
    ImageLoadSettings settings = srgbSettings();
    // A small crop does not help: the claimed size is still checked against the data there is.
    settings.cropRect = {{0, 0}, {16, 16}};
    EXPECT_EQ(loadJPEG(huge, settings).status, ImageIOStatus::formatError);
    // Without a decode no pixels are needed, so the header alone is enough and the load answers
    // ok.
    loaded = loadJPEG(huge, ImageLoadSettings::noImage());
    EXPECT_EQ(loaded.status, ImageIOStatus::ok);
    EXPECT_EQ(loaded.result.uncroppedSize, Vector2i(16000, 16000));
}

TEST(JPEGImageFormat, TruncatedDataDecodesWithAWarning)
{
    const std::vector<std::uint8_t> file = makeJPEG(256, 256);
    test::LogCapture log;
    // Two thirds of the file reach into the compressed data, past the header. The picture then
    // comes out at full size with a message in the log, whereas a cut inside the header is a
    // formatError.
    const Loaded loaded = loadJPEG(std::span(file).first(file.size() * 2 / 3), srgbSettings());
    EXPECT_EQ(loaded.status, ImageIOStatus::ok);
    ASSERT_TRUE(loaded.result.image);
    EXPECT_EQ(loaded.result.image->size(), Vector2i(256, 256));
    EXPECT_TRUE(log.contains("Failed to decompress 8-bit JPEG"));
}

// Every prefix of each fixture loads without a crash, for every kind of load.
TEST(JPEGImageFormat, TruncationSweep)
{
    JPEGEncodeOptions withMetadata;
    withMetadata.segments = {test::exifSegment(3, makeJPEG(48, 32)), test::xmpSegment(test::samplePacket),
                             test::iptcSegment("Pier")};
    withMetadata.iccProfile = createAdobeRGBProfile()->iccData();
    JPEGEncodeOptions progressive;
    progressive.progressive = true;
    progressive.subsampling = ImageSaveSubsampling::sample422;
    // The fixtures differ in what the decoder has to handle: metadata with a thumbnail and
    // profile, a progressive file with odd sides, and a grey one.
    const std::vector<std::vector<std::uint8_t>> fixtures = {
        makeJPEG(120, 90, withMetadata), makeJPEG(97, 61, progressive), makeJPEG(50, 70, {}, 1)};

    ImageLoadSettings thumbnail = srgbSettings(R::thumbnail, R::full);
    ImageLoadSettings cropped = srgbSettings();
    cropped.cropRect = {{20, 20}, {40, 50}};
    cropped.sizeTarget = {30, 30};
    const ImageLoadSettings settingsList[] = {ImageLoadSettings::noImage(), srgbSettings(), thumbnail, cropped};

    test::LogCapture quiet;
    for (const auto& file : fixtures) {
        // The first 800 lengths are tried one by one, since the segment headers lie there and a
        // single byte changes the path taken. After that steps of 37 keep the run short.
        for (std::size_t length = 0; length <= file.size(); length += (length < 800 ? 1 : 37)) {
            const auto prefix = std::span(file).first(length);
            for (const ImageLoadSettings& settings : settingsList) {
                test::RecordingXMPHandler handler;
                const Loaded loaded = loadJPEG(prefix, settings, handler);
                // A plain error or an ioError would fail here. A prefix is either too short to
                // claim, a damaged JPEG, or good enough to load.
                ASSERT_TRUE(loaded.status == ImageIOStatus::ok || loaded.status == ImageIOStatus::formatError
                            || loaded.status == ImageIOStatus::unsupportedFormat)
                    << length << " " << imageIOStatusName(loaded.status);
                if (loaded.result.image) {
                    // A caller places the pixels by the crop rectangle, so the two must agree even
                    // for a picture decoded from part of its data.
                    ASSERT_EQ(loaded.result.image->size(), loaded.result.cropRect.extents()) << length;
                }
            }
        }
    }
}

// EXIF's thumbnail directory and the EXIF size tags never give the size:
// the frame header's holds.
TEST(JPEGImageFormat, TheFrameHeaderGivesTheSize)
{
    const std::vector<std::uint8_t> thumbnail = makeJPEG(256, 192);
    struct Case {
        const char* name;
        std::vector<test::ExifEntry> main;
    };
    const Case cases[] = {
        {"thumbnail sizes only", {}},
        {"stale sizes in the first directory too", {test::exifLong(0x0100, 640), test::exifLong(0x0101, 480)}},
    };
    for (const Case& c : cases) {
        JPEGEncodeOptions options;
        options.segments
            = {test::exifSegmentOf(c.main, {}, {test::exifLong(0x0100, 256), test::exifLong(0x0101, 192)}, thumbnail)};
        const std::vector<std::uint8_t> file = makeJPEG(1280, 960, options);
        test::RecordingHandler handler;
        const Loaded loaded = loadJPEG(file, ImageLoadSettings::noImage(), handler);
        EXPECT_EQ(loaded.status, ImageIOStatus::ok) << c.name;
        std::vector<std::pair<MetadataField, std::vector<std::uint8_t>>> sizes;
        for (const auto& field : handler.fields)
            if (field.first == mf::imageWidth || field.first == mf::imageLength)
                sizes.push_back(field);
        // The size fields are collected in full, so a wrong value sent in addition to the right
        // one fails too. 1280 is 0x0500 and 960 is 0x03C0, low byte first.
        const std::vector<std::pair<MetadataField, std::vector<std::uint8_t>>> expected
            = {{mf::imageWidth, {0x00, 0x05, 0, 0}}, {mf::imageLength, {0xC0, 0x03, 0, 0}}};
        EXPECT_EQ(sizes, expected) << c.name;

        // The thumbnail is still found.
        const Loaded small = loadJPEG(file, srgbSettings(R::thumbnail, R::thumbnail));
        ASSERT_TRUE(small.result.image) << c.name;
        EXPECT_EQ(small.result.image->size(), Vector2i(256, 192)) << c.name;
    }
}

// Where the segment with this code starts in a file the test made.
std::size_t segmentStart(const std::vector<std::uint8_t>& file, int code)
{
    // Skips the start marker, which has no length. The walk holds as long as segments follow one
    // another and ends at the first byte that is not 0xFF, so it is meant for the segments in
    // front of the compressed data.
    std::size_t at = 2;
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        if (file[at + 1] == code)
            return at;
        // The stored length counts its own two bytes but not the marker, hence the 2 added for the
        // marker. The first match is returned, so for 0xE1 that is the EXIF segment and not the
        // XMP behind it.
        at += 2 + (std::size_t(file[at + 2]) << 8 | file[at + 3]);
    }
    ADD_FAILURE() << "no segment " << code;
    return 0;
}

// A file cut inside a segment gives the metadata of every complete segment
// before the cut; the image stays missing.
TEST(JPEGImageFormat, ACutOffFileKeepsTheMetadataOfItsCompleteSegments)
{
    JPEGEncodeOptions options;
    options.segments
        = {test::exifSegmentOf({test::exifText(0x010F, "Camera")}, {test::exifText(0x9003, "2019:07:14 10:11:12")}, {}),
            test::xmpSegment(test::samplePacket)};
    options.iccProfile = createAdobeRGBProfile()->iccData();
    const std::vector<std::uint8_t> file = makeJPEG(640, 480, options);
    const std::size_t exif = segmentStart(file, 0xE1);
    const std::size_t icc = segmentStart(file, 0xE2);
    const std::size_t tables = segmentStart(file, 0xDB);
    const std::size_t frame = segmentStart(file, 0xC0);
    const std::size_t huffman = segmentStart(file, 0xC4);
    struct Case {
        const char* name;
        std::size_t length;
        bool date;
        bool xmp;
        bool size;
    };
    // The flags follow the segment order EXIF, XMP, profile, tables, frame. The cut at icc - 20
    // lands in the XMP packet because that packet ends where the profile starts. The cut at frame
    // + 9 leaves the height and width bytes in place, yet no size is given, since the segment is
    // not complete. Only the cut in the Huffman tables has the whole frame header before it.
    const Case cases[] = {
        {"inside the EXIF segment", exif + 30, false, false, false},
        {"inside the XMP segment", icc - 20, true, false, false},
        {"inside the colour profile", icc + 200, true, true, false},
        {"at a marker's first byte", tables + 1, true, true, false},
        {"inside the quantisation tables", tables + 30, true, true, false},
        {"inside the frame header", frame + 9, true, true, false},
        {"inside the Huffman tables", huffman + 12, true, true, true},
    };
    for (const Case& c : cases) {
        const auto prefix = std::span(file).first(c.length);
        test::RecordingXMPHandler handler;
        test::LogCapture log;
        const Loaded loaded = loadJPEG(prefix, ImageLoadSettings::noImage(), handler);
        EXPECT_EQ(loaded.status, ImageIOStatus::formatError) << c.name;
        // The status alone does not say that metadata was delivered; the incomplete flag tells a
        // caller that the handler may have got only part of it.
        EXPECT_TRUE(loaded.result.incomplete) << c.name;
        EXPECT_TRUE(log.contains("JPEG data ends after")) << c.name;
        EXPECT_EQ(handler.has(mf::dateTimeOriginal), c.date) << c.name;
        EXPECT_EQ(handler.has(mf::make), c.date) << c.name;
        EXPECT_EQ(handler.keys == std::vector<std::string>{"xmp:Rating"}, c.xmp) << c.name;
        // The flag is compared both ways, so a size reported too early fails like one that is
        // missing.
        EXPECT_EQ(handler.has(mf::imageWidth), c.size) << c.name;
        if (c.size) {
            // 640 is 0x0280, so its bytes are 0x80, 0x02, and the width is again the first field
            // sent.
            EXPECT_EQ(handler.fields[0].second, std::vector<std::uint8_t>({0x80, 0x02, 0, 0})) << c.name;
        }

        // A decode fails as before.
        const Loaded full = loadJPEG(prefix, srgbSettings());
        EXPECT_EQ(full.status, ImageIOStatus::formatError) << c.name;
        EXPECT_FALSE(full.result.image) << c.name;
    }

    // A whole file is not marked.
    test::RecordingHandler handler;
    const Loaded whole = loadJPEG(file, ImageLoadSettings::noImage(), handler);
    EXPECT_EQ(whole.status, ImageIOStatus::ok);
    EXPECT_FALSE(whole.result.incomplete);
    EXPECT_TRUE(handler.has(mf::dateTimeOriginal));
}

} // namespace
} // namespace quillo

// Buffers are handed to the encoder in their own layout: a BGR or grey
// buffer must give the same file as its rows handed over as RGB or grey.
namespace quillo::jpeg_encoder_test {
namespace {

CountedRef<ImageBuffer> randomBuffer(Vector2i size, PixelFormat format, unsigned seed)
{
    auto buffer = CountedRef<ImageBuffer>::create(size, format);
    // The seed is fixed and mt19937 is defined to the bit, so the bytes repeat from run to run.
    // Noise differs from channel to channel, which makes a swap of red and blue visible in the
    // file.
    std::mt19937 random(seed);
    for (int y = 0; y < size.y(); ++y)
        for (auto& byte : buffer->getScanline(y))
            byte = static_cast<std::uint8_t>(random());
    return buffer;
}

// Rows of the buffer as RGB (or grey) bytes, handed over one by one.
std::vector<std::uint8_t> encodeByRows(const ImageBuffer& image, const JPEGEncodeOptions& options)
{
    const bool grey = image.pixelFormat() == PixelFormat::luminance8u;
    const bool bgr = image.pixelFormat() == PixelFormat::bgr24u;
    // The row callback fills the encoder's own RGB or grey row, so it gives the reference without
    // using the encoder's handling of buffer layouts.
    return encodeJPEG(
        image.width(), image.height(), grey ? 1 : 3,
        [&](int y, std::span<std::uint8_t> row) {
            const auto source = image.getScanline(y);
            // For BGR the index mirrors the position inside its pixel: bytes 0, 1, 2 come from 2,
            // 1, 0 and bytes 3, 4, 5 from 5, 4, 3. RGB and grey rows are copied as they are.
            for (std::size_t i = 0; i < row.size(); ++i)
                row[i] = bgr ? source[i - i % 3 + 2 - i % 3] : source[i];
        },
        options);
}

TEST(JPEGEncoder, BuffersGiveTheFileOfTheirRowsInRGB)
{
    struct Case {
        PixelFormat format;
        Vector2i size;
        bool optimize;
        ImageSaveSubsampling subsampling;
    };
    // Heights below, at and past the rows handed over at once; odd widths.
    const Case cases[] = {
        {PixelFormat::bgr24u, Vector2i(37, 21), true, ImageSaveSubsampling::sample420},
        {PixelFormat::bgr24u, Vector2i(1, 1), false, ImageSaveSubsampling::sample444},
        {PixelFormat::bgr24u, Vector2i(16, 16), false, ImageSaveSubsampling::sample422},
        {PixelFormat::rgb24u, Vector2i(23, 33), true, ImageSaveSubsampling::sample420},
        {PixelFormat::luminance8u, Vector2i(9, 17), true, ImageSaveSubsampling::sample420},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(pixelFormatName(c.format)) + " " + toString(c.size));
        const auto image = randomBuffer(c.size, c.format, 3);
        JPEGEncodeOptions options;
        options.optimize = c.optimize;
        options.subsampling = c.subsampling;
        const auto bytes = encodeJPEG(*image, options);
        // Guards the two index accesses below against an empty result.
        ASSERT_GT(bytes.size(), 4u);
        EXPECT_EQ(bytes[0], 0xFF);
        EXPECT_EQ(bytes[1], 0xD8);
        // Comparing whole files covers the headers and the optimised tables as well as the picture
        // data, so any difference in the pixels handed over is likely to show.
        EXPECT_EQ(bytes, encodeByRows(*image, options));
    }
}

TEST(JPEGEncoder, OtherFormatsAreRefused)
{
    const auto image = randomBuffer(Vector2i(4, 4), PixelFormat::rgba32u, 1);
    // A buffer with four channels is not converted on the way; the encoder throws, so a caller has
    // to bring it into one of the three layouts above first.
    EXPECT_THROW(encodeJPEG(*image, {}), std::runtime_error);
}

} // namespace
} // namespace quillo::jpeg_encoder_test
