// Every format of the general and JPEG XL adapters through the loading
// front end: the five kinds of request, and every truncation of each file.
#include <gtest/gtest.h>

#include "imageio/ImageLoader.h"
#include "imageio/ImageSaver.h"
#include "imageio/freeimage/FormatFixtures.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace quillo {
namespace {

using namespace test;
using namespace test::formats;

// One row pairs the pixel format handed to the encoder with the one an sRGB load must give back.
// The two can differ: a PNG saved from rgb24u loads as bgr24u, and a JPEG XL file saved from
// rgb24u loads as the half-float rgb48f.
struct Fixture {
    std::string extension;
    PixelFormat saved;
    PixelFormat loaded; // in sRGB
    Bytes bytes;
};

const std::vector<Fixture>& fixtures()
{
    // Encoded once, on the first call, and then shared by the tests of this process, which take it
    // by const reference. A failed encoding shows up here as empty bytes, not as an error.
    static const std::vector<Fixture> all = [] {
        std::vector<Fixture> made = {
            {"png", PixelFormat::rgb24u, PixelFormat::bgr24u, {}},
            {"png", PixelFormat::rgba64u, PixelFormat::rgba64u, {}},
            {"tif", PixelFormat::rgb48u, PixelFormat::rgb48u, {}},
            {"tif", PixelFormat::rgba32u, PixelFormat::bgra32u, {}},
            {"webp", PixelFormat::rgb24u, PixelFormat::bgr24u, {}},
            {"exr", PixelFormat::rgba128f, PixelFormat::rgba128f, {}},
            {"bmp", PixelFormat::bgr24u, PixelFormat::bgr24u, {}},
            {"jxl", PixelFormat::rgb24u, PixelFormat::rgb48f, {}},
            {"jxl", PixelFormat::rgba64f, PixelFormat::rgba64f, {}},
        };
        // The extension picks the saver: encodeImage tries JPEG XL first and falls back to
        // FreeImage when that answers unsupportedFormat. The 64 x 48 size is what the expectations
        // below are computed from.
        for (Fixture& f : made)
            f.bytes = encodeImage(rampBuffer(64, 48, f.saved), f.extension);
        return made;
    }();
    return all;
}

// The extension alone would be ambiguous, since png, tif and jxl each have two rows.
std::string nameOf(const Fixture& f) { return f.extension + "/" + std::string(pixelFormatName(f.saved)); }

TEST(FormatConformance, EveryKindOfRequest)
{
    // What to ask for and what must come back for a 64 x 48 file. The sizes are expected even when
    // no image is, so a request without pixels still has to read the header.
    struct Request {
        const char* name;
        ImageLoadSettings settings;
        bool image;
        Vector2i uncropped;
        Recti crop;
    };
    ImageLoadSettings thumbnailOnly = srgbSettings();
    thumbnailOnly.minRepresentation = thumbnailOnly.maxRepresentation = ImageRepresentation::thumbnail;
    ImageLoadSettings target = srgbSettings();
    // 64 x 48 shrinks by a whole factor that keeps both sides at 20 or more. Factor 2 gives 32 x
    // 24, while factor 3 would leave a height of 16.
    target.sizeTarget = Vector2i(20, 20);
    ImageLoadSettings crop = srgbSettings();
    // The second vector is the far corner, not a size. It reaches below the image, so 100 is
    // expected to be clamped to 48, which leaves a tile of 20 x 43 pixels.
    crop.cropRect = Recti{Vector2i(10, 5), Vector2i(30, 100)};
    ImageLoadSettings noImage = ImageLoadSettings::noImage();
    const Request requests[] = {
        {"noImage", noImage, false, Vector2i(64, 48), Recti{Vector2i(0, 0), Vector2i(64, 48)}},
        {"thumbnail", thumbnailOnly, false, Vector2i(64, 48), Recti{Vector2i(0, 0), Vector2i(64, 48)}},
        {"full", srgbSettings(), true, Vector2i(64, 48), Recti{Vector2i(0, 0), Vector2i(64, 48)}},
        {"target", target, true, Vector2i(32, 24), Recti{Vector2i(0, 0), Vector2i(32, 24)}},
        {"crop", crop, true, Vector2i(64, 48), Recti{Vector2i(10, 5), Vector2i(30, 48)}},
    };
    for (const Fixture& f : fixtures()) {
        // Stops the test at a fixture that could not be encoded, where the load failures that
        // follow would say little.
        ASSERT_FALSE(f.bytes.empty()) << nameOf(f);
        for (const Request& r : requests) {
            // Each request gets a new stream, because a load moves the read position.
            MemoryInputStream stream(f.bytes);
            const ImageLoadResult result = loadImage(stream, f.extension, NullMetadataHandler::inst, r.settings);
            const std::string what = nameOf(f) + " " + r.name;
            EXPECT_EQ(bool(result.image), r.image) << what;
            EXPECT_EQ(result.uncroppedSize, r.uncropped) << what;
            EXPECT_EQ(result.cropRect, r.crop) << what;
            // The tile has the size of the crop, not of the whole picture. For the two requests
            // without an image there is nothing more to compare.
            if (result.image) {
                EXPECT_EQ(result.image->size(), r.crop.extents()) << what;
                EXPECT_EQ(formatOf(result), f.loaded) << what;
            }
        }
    }
}

TEST(FormatConformance, NormalColourFormatIsHalfFloat)
{
    for (const Fixture& f : fixtures()) {
        MemoryInputStream stream(f.bytes);
        // Default settings, so no sRGB request: integer and float files alike must arrive as half
        // floats. The EXR fixture comes down from rgba128f to rgba64f, and the 8-bit BMP goes up
        // to rgb48f.
        const ImageLoadResult result = loadImage(stream, f.extension, NullMetadataHandler::inst, {});
        ASSERT_TRUE(result.image) << nameOf(f);
        EXPECT_EQ(formatOf(result), hasAlpha(f.loaded) ? PixelFormat::rgba64f : PixelFormat::rgb48f) << nameOf(f);
    }
}

TEST(FormatConformance, TruncatedFilesNeverCrash)
{
    for (const Fixture& f : fixtures()) {
        const std::size_t size = f.bytes.size();
        // Keeps the number of loads bounded for large files and at least 1, so that the loop
        // advances for small ones.
        const std::size_t step = std::max<std::size_t>(1, size / 97);
        // Tries each of the first 64 lengths, where the headers lie, starting with the empty file,
        // and then moves in strides. A file of 9700 bytes has a step of 100 and is loaded 64 + 97
        // times. The complete file is not among them.
        for (std::size_t length = 0; length < size; length += (length < 64 ? 1 : step)) {
            // A copy of exactly this length, so that a read past its end leaves the allocation
            // instead of landing on the rest of the fixture.
            const Bytes prefix(f.bytes.begin(), f.bytes.begin() + length);
            MemoryInputStream stream(prefix);
            // A recording handler makes the metadata path run on the damaged files too, which the
            // null handler would not do.
            FieldRecorder handler;
            const ImageLoadResult result = loadImage(stream, f.extension, handler, srgbSettings());
            // A truncated file may still yield an image, so neither outcome is an error here. What
            // counts is that the load returns, and that a tile is no wider than the original.
            if (result.image) {
                EXPECT_LE(result.image->width(), 64) << nameOf(f) << " " << length;
            }
        }
    }
}

TEST(FreeImageSave, FormatsFlagsAndConversions)
{
    // JPEG has no alpha: an rgba32u buffer arrives as three channels.
    const Bytes jpeg = encodeImage(rampBuffer(16, 16, PixelFormat::rgba32u), "jpg");
    ASSERT_FALSE(jpeg.empty());
    EXPECT_EQ(jpeg[0], 0xFF);
    const LoadOutcome loadedJpeg = loadWith<FreeImageImageFormat>(jpeg, "jpg", NullMetadataHandler::inst, srgbSettings());
    EXPECT_EQ(formatOf(loadedJpeg.result), PixelFormat::bgr24u);

    // PNG keeps the pixels exactly.
    const auto image = rampBuffer(16, 8, PixelFormat::rgb24u);
    const Bytes png = encodeImage(image, "png");
    const LoadOutcome loadedPng = loadWith<FreeImageImageFormat>(png, "png", NullMetadataHandler::inst, srgbSettings());
    const auto pixels = pixelsOf(loadedPng.result.image);
    // The buffer was saved as RGB and comes back as BGR, so the channel index is mirrored within
    // each pixel. For x = 1, red is byte 3 of the source and byte 5 of the loaded row.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(pixels->getScanline(y)[x * 3 + 2 - c], image->getScanline(y)[x * 3 + c]);

    // Half floats have no bitmap layout: a PNG of them is 16-bit.
    const Bytes half = encodeImage(rampBuffer(8, 8, PixelFormat::rgba64f), "png");
    EXPECT_EQ(formatOf(loadWith<FreeImageImageFormat>(half, "png", NullMetadataHandler::inst, srgbSettings()).result),
              PixelFormat::rgba64u);

    // One stream serves all the refused saves, so the check after the loop shows that none of them
    // wrote a byte. An extension has to be bare: a leading dot or a whole file name is not
    // accepted.
    MemoryOutputStream out;
    for (const char* extension : {"xyz", ".jpg", "a.png", ""})
        EXPECT_EQ(FreeImageImageFormat::save(image, out, extension, {}, {}), ImageIOStatus::unsupportedFormat)
            << extension;
    EXPECT_TRUE(out.bytes().empty());
}

TEST(FreeImageSave, OnlyTheXMPPacketIsStored)
{
    const std::string packet = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="5"/></rdf:RDF></x:xmpmeta>)";
    MetadataMap metadata;
    metadata[metadata_fields::xmlPacket] = Bytes(packet.begin(), packet.end());
    metadata[metadata_fields::make] = Bytes{'Q', 0};
    // Has to exist before the save, whose message about the dropped field it collects.
    LogCapture log;
    const Bytes tiff = encodeImage(rampBuffer(8, 8, PixelFormat::rgb24u), "tif", {}, metadata);
    EXPECT_TRUE(log.contains("Not storing unsupported field make"));
    FieldRecorder handler;
    // Asks for metadata without pixels. The keys recorded by the handler are the result of
    // interest, so the outcome is not kept.
    loadWith<FreeImageImageFormat>(tiff, "tif", handler, ImageLoadSettings::noImage());
    EXPECT_EQ(handler.xmpKeys, std::vector<std::string>{"xmp:Rating"});
}

// Output whose writes fail: FreeImage learns it through the callback.
class FailingOutput final : public ImageOutputStream {
public:
    // The exception must not reach the caller of save, which is expected to answer with an error
    // status instead.
    void write(std::span<const std::uint8_t>) override { throw std::runtime_error("disk full"); }
    void seek(std::uint64_t) override {}
    std::uint64_t tell() const override { return 0; }
    std::uint64_t size() const override { return 0; }
};

TEST(FreeImageSave, AFailedWriteFailsTheSaveAndAFileSaveKeepsTheOldTarget)
{
    FailingOutput out;
    EXPECT_EQ(FreeImageImageFormat::save(rampBuffer(64, 64, PixelFormat::rgb24u), out, "bmp", {}, {}),
              ImageIOStatus::error);

    TempDir dir;
    const auto target = dir.write("picture.png", "old contents");
    EXPECT_TRUE(saveImageFile(rampBuffer(8, 8, PixelFormat::rgb24u), target, "", {}, {}));
    // Skips the first byte of the PNG signature, which is not a letter. Finding the name here
    // shows that the old contents were replaced.
    EXPECT_EQ(readNative(target).substr(1, 3), "PNG");
    // The target is the sole entry left, so a temporary file written beside it would fail the
    // test.
    EXPECT_EQ(listFiles(dir.path()), std::vector<std::string>{"picture.png"});
}

} // namespace
} // namespace quillo
