/*
 * Builds Photoshop documents in memory, loads them through the image loader and compares status,
 * size, crop, pixels, metadata and log text with hand-worked values. Most tests start from a
 * picture split into a left and a right colour, change a few fields, have PsdTestWriter turn it
 * into bytes, then read single pixels back as 0..255. The same picture can be moved out of the
 * composite into one layer, which takes the loader down its layer-blending path. Checks on log
 * text need the LogCapture to exist before the load whose messages they look for.
 */
#include <string>

#include <gtest/gtest.h>

#include "base/image/BufferImageStorage.h"
#include "base/metadata/ExifReader.h"
#include "base/metadata/XMPMetadataHandler.h"
#include "imageio/ImageLoader.h"
#include "imageio/psd/PSDImageFormat.h"
#include "support/LogCapture.h"
#include "tests/imageio/psd/PsdTestWriter.h"

namespace quillo {
namespace {

using test::LogCapture;
using test::PsdPlane;
using test::PsdTestDocument;
using test::PsdTestLayer;
using test::PsdTestWriter;

ImageLoadSettings srgbSettings()
{
    ImageLoadSettings settings;
    settings.colorFormat = ColorFormat::sRGB;
    return settings;
}

// Goes through loadImage, as a caller of the library would. The stream ends with this call, while
// the image in the result is read afterwards.
ImageLoadResult load(const std::string& bytes, const ImageLoadSettings& settings = srgbSettings(),
                     std::string_view extension = "psd")
{
    MemoryInputStream stream(bytes);
    return loadImage(stream, extension, NullMetadataHandler::inst, settings);
}

// Calls the PSD format directly so that its ImageIOStatus can be compared; the loaded result is
// dropped.
ImageIOStatus loadStatus(const std::string& bytes, std::string_view extension = "psd",
                         const ImageLoadSettings& settings = srgbSettings())
{
    MemoryInputStream stream(bytes);
    MetadataSink sink(NullMetadataHandler::inst);
    ImageLoadResult result;
    return PSDImageFormat::load(stream, extension, sink, settings, result);
}

// Red, green, blue and alpha of a pixel as 0..255.
std::array<int, 4> pixel(const ImageLoadResult& result, int x, int y)
{
    std::array<int, 4> out{};
    // The lambda fills the local array, so the return value relies on readBuffer having called it
    // by then. The image must be set; tests assert that before asking for a pixel.
    result.image->getStorage<BufferImageStorage<2>>(false)->readBuffer([&](const CountedRef<const ImageBuffer>& buffer) {
        const auto c = buffer->getPixel(x, y);
        for (int i = 0; i < 4; ++i)
            out[std::size_t(i)] = int(std::lround(c.s[i] * 255.0f));
    });
    return out;
}

Vector2i imageSize(const ImageLoadResult& result) { return result.image->size(); }

// Left half one colour, right half another; channels given per mode.
PsdTestDocument halves(int width, int height, int mode, int depth, std::vector<std::uint32_t> left,
                       std::vector<std::uint32_t> right)
{
    // Makes one row-major plane per entry of left, so right needs at least as many entries. The
    // split is at width / 2: with width 6, columns 0 to 2 are left and 3 to 5 are right.
    PsdTestDocument doc;
    doc.width = width;
    doc.height = height;
    doc.mode = mode;
    doc.depth = depth;
    // Declares the composite to be the real picture, so the loader can use it without blending
    // layers.
    doc.realMergedData = true;
    for (std::size_t c = 0; c < left.size(); ++c) {
        PsdPlane plane(std::size_t(width) * std::size_t(height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                plane[std::size_t(y) * std::size_t(width) + std::size_t(x)] = x < width / 2 ? left[c] : right[c];
        doc.composite.push_back(plane);
    }
    return doc;
}

// Takes the document by value, so the fixture passed in keeps its composite and can be used for
// both variants.
PsdTestDocument withoutComposite(PsdTestDocument doc)
{
    // The composite holds white only; the layer holds the picture.
    PsdTestLayer picture;
    picture.right = doc.width;
    picture.bottom = doc.height;
    // The copy has to come before the fill below, which overwrites the composite planes.
    picture.colour = doc.composite;
    // Keeps only the colour planes of the mode: one for grey (1), four for CMYK (4). RGB documents
    // pass their planes on unchanged.
    if (doc.mode == 1 || doc.mode == 4)
        picture.colour.resize(doc.mode == 1 ? 1 : 4);
    // The fill differs from the left colour of the fixtures used here, so a load that wrongly took
    // the composite would show in the pixel check at (0, 0). Full scale follows the depth: 65535
    // at 16 bits, otherwise 255.
    for (auto& plane : doc.composite)
        std::fill(plane.begin(), plane.end(), doc.mode == 4 ? 0u : (doc.depth == 16 ? 65535u : 255u));
    // This flag is what sends the loader to the layers; with true it would show the blanked
    // composite.
    doc.realMergedData = false;
    doc.layers = {picture};
    return doc;
}

TEST(PSDImageFormat, ExtensionsDecideWithoutReading)
{
    const auto bytes = PsdTestWriter::write(halves(4, 2, 3, 8, {1, 2, 3}, {4, 5, 6}));
    // Case is ignored, and the extension need not match the variant: this document is not a large
    // one, yet "Psb" loads it.
    for (const char* extension : {"PSD", "Psb", "psd"})
        EXPECT_EQ(loadStatus(bytes, extension), ImageIOStatus::ok) << extension;
    // The bytes are a valid document, so the refusal can come from the extension alone. A leading
    // dot is not stripped.
    for (const char* extension : {"tif", ".psd", ""})
        EXPECT_EQ(loadStatus(bytes, extension), ImageIOStatus::unsupportedFormat) << extension;
}

// A document with the RGBA values, 0 to 255, expected in its left and right halves.
struct FixtureCase {
    const char* name;
    PsdTestDocument document;
    std::array<int, 4> left;
    std::array<int, 4> right;
};

TEST(PSDImageFormat, FixturesGiveTheirSizesAndImages)
{
    const auto rgb8 = halves(6, 4, 3, 8, {255, 0, 0}, {0, 0, 255});
    // 32896 is 128 × 257, so the 16-bit sample must come out as exactly 128 at 8 bits.
    const auto rgb16 = halves(6, 4, 3, 16, {65535, 32896, 0}, {0, 0, 65535});
    const auto gray = halves(6, 4, 1, 8, {0}, {200});
    const auto cmyk = halves(6, 4, 4, 8, {0, 255, 255, 255}, {255, 255, 255, 0}); // cyan, black
    // Same picture as rgb8 in the large variant with PackBits rows, so the expected colours stay
    // the same while the parsing differs.
    auto psb = rgb8;
    psb.large = true;
    psb.rle = true;
    const FixtureCase cases[] = {
        {"rgb 8-bit", rgb8, {255, 0, 0, 255}, {0, 0, 255, 255}},
        {"rgb 16-bit", rgb16, {255, 128, 0, 255}, {0, 0, 255, 255}},
        {"grayscale", gray, {0, 0, 0, 255}, {200, 200, 200, 255}},
        {"cmyk", cmyk, {0, 255, 255, 255}, {0, 0, 0, 255}},
        {"psb", psb, {255, 0, 0, 255}, {0, 0, 255, 255}},
        {"rgb 8-bit without composite", withoutComposite(rgb8), {255, 0, 0, 255}, {0, 0, 255, 255}},
        {"rgb 16-bit without composite", withoutComposite(rgb16), {255, 128, 0, 255}, {0, 0, 255, 255}},
        {"grayscale without composite", withoutComposite(gray), {0, 0, 0, 255}, {200, 200, 200, 255}},
        {"cmyk without composite", withoutComposite(cmyk), {0, 255, 255, 255}, {0, 0, 0, 255}},
        {"psb without composite", withoutComposite(psb), {255, 0, 0, 255}, {0, 0, 255, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = load(PsdTestWriter::write(c.document));
        ASSERT_TRUE(result.image);
        EXPECT_EQ(imageSize(result), Vector2i(6, 4));
        // Without a crop or a size target, the crop rectangle covers the whole document.
        EXPECT_EQ(result.uncroppedSize, Vector2i(6, 4));
        EXPECT_EQ(result.cropRect, (Recti{{0, 0}, {6, 4}}));
        // The first and the last pixel, one from each half; a flipped or shifted image would swap
        // or move them.
        EXPECT_EQ(pixel(result, 0, 0), c.left);
        EXPECT_EQ(pixel(result, 5, 3), c.right);
    }
}

TEST(PSDImageFormat, DocumentWithoutCompositeLogsTheFallback)
{
    auto psb = withoutComposite(halves(6, 4, 3, 8, {255, 0, 0}, {0, 0, 255}));
    psb.large = true;
    LogCapture log;
    const auto result = load(PsdTestWriter::write(psb));
    ASSERT_TRUE(result.image);
    EXPECT_TRUE(log.contains("Falling back to blend layers for non-compatibility PSD"));

    // Without the version information the composite is not trusted either,
    // but a flat document still uses it.
    auto flat = halves(6, 4, 3, 8, {255, 0, 0}, {0, 0, 255});
    // Removes the version information altogether, which is a different state from a flag stored as
    // false.
    flat.realMergedData.reset();
    // Without this, the message of the first load would satisfy the next check.
    log.clear();
    const auto flatResult = load(PsdTestWriter::write(flat));
    ASSERT_TRUE(flatResult.image);
    EXPECT_TRUE(log.contains("Falling back to blend layers for non-compatibility PSD"));
    // There are no layers to blend here, so the red can only come from the composite.
    EXPECT_EQ(pixel(flatResult, 0, 0), (std::array<int, 4>{255, 0, 0, 255}));
}

TEST(PSDImageFormat, ScalingKeepsTheAspectRatio)
{
    const auto bytes = PsdTestWriter::write(halves(900, 600, 3, 8, {255, 0, 0}, {0, 0, 255}));
    // The reduction is a whole number, the smaller of the two axis quotients rounded down. For 200
    // × 200 that is min(900 / 200, 600 / 200) = min(4, 3) = 3, giving 300 × 200. The result
    // therefore never falls below the target on either axis.
    const struct {
        Vector2i target;
        Vector2i size;
    } cases[] = {
        {{200, 200}, {300, 200}}, // one factor, 3, for both axes
        {{256, 256}, {450, 300}}, // the smaller factor, 2
        {{500, 400}, {900, 600}}, // below 2: no reduction
        {{900, 600}, {900, 600}},
        {{0, 0}, {900, 600}},
        {{0, 100}, {150, 100}}, // an axis of 0 is unconstrained
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}", c.target));
        auto settings = srgbSettings();
        settings.sizeTarget = c.target;
        const auto result = load(bytes, settings);
        ASSERT_TRUE(result.image);
        EXPECT_EQ(imageSize(result), c.size);
        // Both the uncropped size and the crop rectangle are in pixels of the reduced image, not
        // of the document.
        EXPECT_EQ(result.uncroppedSize, c.size);
        EXPECT_EQ(result.cropRect, (Recti{{0, 0}, c.size}));
    }
}

TEST(PSDImageFormat, CropWithTargetSizesTheBufferFromTheCrop)
{
    // Red left of x = 450, blue from there.
    const auto bytes = PsdTestWriter::write(halves(900, 600, 3, 8, {255, 0, 0}, {0, 0, 255}));
    auto settings = srgbSettings();
    settings.sizeTarget = {200, 200};
    // The factor comes from the whole document, min(4, 3) = 3. Taken from this 400 × 300 crop it
    // would be min(2, 1) = 1, with no reduction.
    settings.cropRect = Recti{{100, 50}, {500, 350}};
    const auto result = load(bytes, settings);
    ASSERT_TRUE(result.image);
    // Factor 3; the crop widened to whole blocks: 99..501 × 48..351.
    EXPECT_EQ(result.uncroppedSize, Vector2i(300, 200));
    // The widened edges divided by 3: 99 → 33, 48 → 16, 501 → 167, 351 → 117, which makes a buffer
    // of 134 × 101.
    EXPECT_EQ(result.cropRect, (Recti{{33, 16}, {167, 117}}));
    EXPECT_EQ(imageSize(result), result.cropRect.extents());
    // x = 450 in the document is 150 on the reduced grid.
    const int boundary = 150 - result.cropRect.mins.x();
    // The boundary is 150 - 33 = 117. As 450 is a multiple of 3, no block mixes red and blue, and
    // both neighbours keep their pure colour.
    EXPECT_EQ(pixel(result, boundary - 1, 0), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(result, boundary, 0), (std::array<int, 4>{0, 0, 255, 255}));
}

TEST(PSDImageFormat, CropRectangles)
{
    const auto bytes = PsdTestWriter::write(halves(40, 30, 3, 8, {255, 0, 0}, {0, 0, 255}));
    auto settings = srgbSettings();
    // Reaches past the right and bottom edges, and is cut to the 10 × 10 pixels inside the
    // document. They lie right of x = 20, so they are blue.
    settings.cropRect = Recti{{30, 20}, {100, 100}};
    auto result = load(bytes, settings);
    ASSERT_TRUE(result.image);
    EXPECT_EQ(result.cropRect, (Recti{{30, 20}, {40, 30}}));
    EXPECT_EQ(imageSize(result), Vector2i(10, 10));
    EXPECT_EQ(pixel(result, 0, 0), (std::array<int, 4>{0, 0, 255, 255}));

    // Lies wholly outside the document. That is no error: the status is ok, there is no image, the
    // crop is empty and the full size is still reported.
    settings.cropRect = Recti{{50, 50}, {60, 60}};
    MemoryInputStream stream(bytes);
    MetadataSink sink(NullMetadataHandler::inst);
    // Clears the image of the previous load, so that the missing image below is the outcome of
    // this one.
    result = {};
    EXPECT_EQ(PSDImageFormat::load(stream, "psd", sink, settings, result), ImageIOStatus::ok);
    EXPECT_FALSE(result.image);
    EXPECT_TRUE(result.cropRect.isEmpty());
    EXPECT_EQ(result.uncroppedSize, Vector2i(40, 30));
}

std::string exifWithMake()
{
    // II*, IFD at 8 with one entry: Make (0x010F), ASCII, 4 bytes "Can\0".
    const unsigned char bytes[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x0F, 0x01, 2, 0, 4, 0, 0, 0,
                                   'C', 'a', 'n', 0, 0, 0, 0, 0};
    // The length is passed explicitly because the data holds zero bytes; a conversion from a plain
    // C string would stop at the first of them.
    return {reinterpret_cast<const char*>(bytes), sizeof bytes};
}

const char* xmpPacket = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
                        R"(<rdf:Description xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="4"/></rdf:RDF></x:xmpmeta>)";

TEST(PSDImageFormat, MetadataReachesTheHandler)
{
    auto doc = halves(8, 6, 3, 8, {1, 2, 3}, {4, 5, 6});
    doc.exif1 = exifWithMake();
    // A damaged block beside a good one: the failure is logged, and the EXIF1, XMP and pixel data
    // must still get through.
    doc.exif3 = "not exif";
    // The packet is stored with a zero byte after it, and has to parse all the same.
    doc.xmp = std::string(xmpPacket) + '\0';
    const struct {
        const char* name;
        ImageLoadSettings settings;
        bool image;
    } cases[] = {{"metadata only", ImageLoadSettings::noImage(), false}, {"with pixels", srgbSettings(), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> seen;
        // Records the keys only; the lazy values are not evaluated here.
        XMPMetadataHandler handler([&](bool, std::string_view key, const XMPLazyValue&) {
            seen[std::string(key)] = "";
            return true;
        });
        LogCapture log;
        MemoryInputStream stream(PsdTestWriter::write(doc));
        const auto result = loadImage(stream, "psd", handler, c.settings);
        handler.finalize();
        EXPECT_EQ(bool(result.image), c.image);
        // The size is known even when no pixels were asked for.
        EXPECT_EQ(result.uncroppedSize, Vector2i(8, 6));
        EXPECT_TRUE(seen.contains("tiff:Make"));
        EXPECT_TRUE(seen.contains("xmp:Rating"));
        EXPECT_TRUE(seen.contains("tiff:ImageWidth") || seen.contains("exif:PixelXDimension"));
        EXPECT_TRUE(log.contains("Failed to parse PSD EXIF3 data"));
    }

    // Unparsable XMP costs the metadata, not the image.
    doc.xmp = "not xml <";
    XMPMetadataHandler handler([](bool, std::string_view, const XMPLazyValue&) { return true; });
    LogCapture log;
    MemoryInputStream stream(PsdTestWriter::write(doc));
    EXPECT_TRUE(loadImage(stream, "psd", handler, srgbSettings()).image);
    EXPECT_TRUE(log.contains("Failed to parse XMP metadata XML block."));
}

// EXIF resources are read up to the cap and refused past it.
TEST(PSDImageFormat, AnExifResourceBeyondTheCapIsRefused)
{
    const struct {
        std::size_t size;
        bool read;
    } cases[] = {{maxExifBlockSize, true}, {maxExifBlockSize + 1, false}};
    for (const auto& c : cases) {
        auto doc = halves(8, 6, 3, 8, {1, 2, 3}, {4, 5, 6});
        doc.exif1 = exifWithMake();
        // Pads valid EXIF data with zeros, so both cases hold the same Make entry and differ by
        // one byte in size alone.
        doc.exif1.resize(c.size, '\0');
        bool make = false;
        XMPMetadataHandler handler([&](bool, std::string_view key, const XMPLazyValue&) {
            make = make || key == "tiff:Make";
            return true;
        });
        LogCapture log;
        MemoryInputStream stream(PsdTestWriter::write(doc));
        EXPECT_TRUE(loadImage(stream, "psd", handler, ImageLoadSettings::noImage()).uncroppedSize == Vector2i(8, 6));
        handler.finalize();
        EXPECT_EQ(make, c.read) << c.size;
        // Comparing with !c.read checks both directions: the message must appear past the cap and
        // be absent at it. The cap is spelled out in the expected text, so it has to agree with
        // maxExifBlockSize.
        EXPECT_EQ(log.contains("Failed to parse PSD EXIF1 data: " + std::to_string(c.size)
                               + " bytes, more than the 1048576 an EXIF block may hold"),
                  !c.read)
            << c.size;
    }
}

TEST(PSDImageFormat, DamagedProfileFallsBackToSRGB)
{
    auto doc = halves(4, 2, 3, 8, {255, 0, 0}, {0, 0, 255});
    doc.icc = "not a profile";
    LogCapture log;
    const auto result = load(PsdTestWriter::write(doc));
    ASSERT_TRUE(result.image);
    EXPECT_TRUE(log.contains("Invalid PSD ICC color profile"));
    // With the profile rejected, the samples are taken as sRGB and red stays pure red.
    EXPECT_EQ(pixel(result, 0, 0), (std::array<int, 4>{255, 0, 0, 255}));
}

TEST(PSDImageFormat, HugeLayeredDocumentComposesOnlyWhatIsAskedFor)
{
    // 200000 × 200000 declared, one small layer, no composite data at all:
    // nothing in the file backs a buffer of the whole document.
    PsdTestDocument doc;
    doc.large = true;
    doc.width = doc.height = 200000;
    doc.realMergedData = false;
    PsdTestLayer layer;
    layer.right = layer.bottom = 4;
    layer.colour = {PsdTestWriter::fill(4, 4, 255), PsdTestWriter::fill(4, 4, 0), PsdTestWriter::fill(4, 4, 0)};
    doc.layers = {layer};
    // Three empty planes, so no composite samples are stored.
    doc.composite.resize(3);
    const auto bytes = PsdTestWriter::write(doc);
    LogCapture log;
    // Without a crop the blend would cover 200000 × 200000 = 4 × 10^10 pixels, and it is refused.
    EXPECT_EQ(loadStatus(bytes, "psb"), ImageIOStatus::formatError);
    EXPECT_TRUE(log.contains("Failed to blend PSD image"));

    auto settings = srgbSettings();
    settings.cropRect = Recti{{0, 0}, {8, 8}};
    const auto result = load(bytes, settings, "psb");
    ASSERT_TRUE(result.image);
    EXPECT_EQ(imageSize(result), Vector2i(8, 8));
    EXPECT_EQ(pixel(result, 0, 0), (std::array<int, 4>{255, 0, 0, 255}));
    // Inside the crop but outside the 4 × 4 layer, so nothing was drawn there and alpha stays 0.
    EXPECT_EQ(pixel(result, 5, 5)[3], 0);
}

TEST(PSDImageFormat, MalformedDocumentsAreFormatErrors)
{
    LogCapture log;
    EXPECT_EQ(loadStatus(""), ImageIOStatus::formatError);
    EXPECT_TRUE(log.contains("Failed to load PSD metadata: fread_error"));
    // Thirty bytes are enough for the 26-byte header, so the signature is what fails and not the
    // read.
    EXPECT_EQ(loadStatus(std::string(30, 'x')), ImageIOStatus::formatError);
    EXPECT_TRUE(log.contains("Failed to load PSD metadata: file_signature_error"));

    auto doc = withoutComposite(halves(16, 8, 3, 8, {255, 0, 0}, {0, 0, 255}));
    doc.rle = true;
    const auto bytes = PsdTestWriter::write(doc);
    // Cuts the file at every 64th byte. Which of the two statuses comes out depends on where the
    // cut falls; any other status, or a crash, fails the test.
    for (std::size_t length = 0; length < bytes.size(); length += 64) {
        const auto status = loadStatus(bytes.substr(0, length));
        EXPECT_TRUE(status == ImageIOStatus::formatError || status == ImageIOStatus::ok) << length;
    }
}

} // namespace
} // namespace quillo
