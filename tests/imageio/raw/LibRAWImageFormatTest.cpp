/*
 * Writes small DNG files in memory, loads them through LibRAWImageFormat and checks the status,
 * the ImageLoadResult and the metadata that come back. Most tests go through loadRaw, which puts a
 * stream around the bytes and a MetadataSink around the handler; bufferOf then reaches the pixels.
 * The handlers see the fields in order of delivery, and two stream doubles count accesses or throw
 * on read. The expected sizes rest on the default recipe, whose picture is 768 by 512, so half
 * size is 384 by 256. Checks that lower process limits do so in child processes.
 */
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include <optional>
#include <sys/resource.h>

#include "DngWriter.h"
#include "base/image/BufferImageStorage.h"
#include "base/math/Float16.h"
#include "imageio/ImageFormat.h"
#include "imageio/jpeg/JPEGImageFormat.h"
#include "imageio/raw/LibRAWImageFormat.h"
#include "imageio/raw/RawDecoder.h"
#include "imageio/raw/RawPixels.h"
#include "support/MessageOf.h"

namespace quillo {
namespace {

namespace f = metadata_fields;

// Holds the newest bytes of a field in `last` and the whole sequence, repeats included, in
// `order`. A field delivered twice thus has one entry in the map and two in the vector.
struct FieldRecorder {
    std::map<MetadataField, std::vector<std::uint8_t>> last;
    std::vector<MetadataField> order;
    bool set(MetadataField field, std::span<const std::uint8_t> bytes, Endian endian)
    {
        // The tests compare raw bytes, such as {6, 0} for an orientation of 6, and that holds only
        // for little-endian values.
        EXPECT_EQ(endian, Endian::littleEndian) << metadataFieldName(field);
        last[field].assign(bytes.begin(), bytes.end());
        order.push_back(field);
        return true;
    }
    // Cuts the value at its first NUL, so a stored terminator does not spoil the comparison;
    // without a NUL, find gives npos and the whole value stays. "<missing>" tells a field that
    // never came from an empty one.
    std::string text(MetadataField field) const
    {
        const auto it = last.find(field);
        if (it == last.end())
            return "<missing>";
        std::string value(it->second.begin(), it->second.end());
        return value.substr(0, value.find('\0'));
    }
};

// Counts what the adapter does with the stream.
class WatchedStream final : public ImageInputStream {
public:
    explicit WatchedStream(std::span<const std::uint8_t> bytes) : m_inner(bytes) {}
    std::uint64_t size() const override { return m_inner.size(); }
    std::uint64_t tell() const override { return m_inner.tell(); }
    void seek(std::uint64_t offset) override
    {
        ++touches;
        m_inner.seek(offset);
    }
    std::size_t read(std::span<std::uint8_t> buffer) override
    {
        ++touches;
        return m_inner.read(buffer);
    }
    // Counts seek and read only. size() and tell() go unnoticed, so 0 means that nothing was read
    // and the position was not set.
    int touches = 0;

private:
    MemoryInputStream m_inner;
};

// A template, so that handlers without a common base, even structs local to a test, can be passed.
// The handler is taken by reference and can be examined after the call, while stream and sink end
// with it.
template <class Handler>
ImageIOStatus loadRaw(const std::vector<std::uint8_t>& bytes, Handler& handler, const ImageLoadSettings& settings,
                      ImageLoadResult& result, std::string_view extension = "dng")
{
    MemoryInputStream stream(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
    MetadataSink sink(handler);
    return LibRAWImageFormat::load(stream, extension, sink, settings, result);
}

// The other settings keep their defaults. Equal bounds admit a single representation.
ImageLoadSettings between(ImageRepresentation min, ImageRepresentation max)
{
    ImageLoadSettings settings;
    settings.minRepresentation = min;
    settings.maxRepresentation = max;
    return settings;
}

ImageLoadSettings withTarget(Vector2i target)
{
    ImageLoadSettings settings;
    settings.sizeTarget = target;
    return settings;
}

// The storage shows its buffer to a callback, so the reference is copied out and has to be set
// before readBuffer returns. result.image is dereferenced without a check: the load must have
// delivered a picture.
CountedRef<const ImageBuffer> bufferOf(const ImageLoadResult& result)
{
    CountedRef<const ImageBuffer> buffer;
    result.image->getStorage<BufferImageStorage2D>(false)->readBuffer(
        [&](const CountedRef<const ImageBuffer>& b) { buffer = b; });
    return buffer;
}

// Written on the first call and then shared by the tests of the process, hence the const
// reference. A test that needs another file writes its own from a DngRecipe.
const std::vector<std::uint8_t>& bayerDng()
{
    static const auto dng = test::writeDng({});
    return dng;
}

TEST(LibRAWImageFormat, RecognisesRawExtensionsInAnyCase)
{
    // Case is ignored, but nothing is trimmed: a leading dot or a trailing blank makes the
    // extension unknown.
    const std::pair<const char*, bool> cases[] = {
        {"cr2", true}, {"CR2", true}, {"Cr2", true}, {"dng", true}, {"x3f", true}, {"3fr", true},
        {".cr2", false}, {"cr2 ", false}, {"jpg", false}, {"", false}, {"tiff", false},
    };
    for (auto [extension, supported] : cases)
        EXPECT_EQ(LibRAWImageFormat::isSupportedExtension(extension), supported) << extension;
    // A new extension has to go to its sorted place. is_sorted accepts equal neighbours, so a
    // duplicate would pass here.
    EXPECT_TRUE(std::is_sorted(LibRAWImageFormat::supportedExtensions.begin(),
                               LibRAWImageFormat::supportedExtensions.end()));
}

TEST(LibRAWImageFormat, OtherExtensionsLeaveTheStreamUntouched)
{
    const auto& dng = bayerDng();
    for (const char* extension : {"jpg", ".dng", "dng.", "png"}) {
        // The bytes are a valid DNG, so the refusal can come from the extension alone.
        WatchedStream stream(std::span<const std::uint8_t>(dng.data(), dng.size()));
        FieldRecorder handler;
        MetadataSink sink(handler);
        ImageLoadResult result;
        EXPECT_EQ(LibRAWImageFormat::load(stream, extension, sink, {}, result), ImageIOStatus::unsupportedFormat);
        EXPECT_EQ(stream.touches, 0) << extension;
        EXPECT_TRUE(handler.order.empty());
    }
}

TEST(LibRAWImageFormat, ContentThatIsNoRawFileIsUnsupported)
{
    const std::vector<std::uint8_t> text(5000, 'x');
    for (const auto& settings : {ImageLoadSettings::defaults(), ImageLoadSettings::noImage()}) {
        ImageLoadResult result;
        FieldRecorder handler;
        // Foreign content gives the same status as a foreign extension, also when no picture is
        // asked for.
        EXPECT_EQ(loadRaw(text, handler, settings, result, "nef"), ImageIOStatus::unsupportedFormat);
        EXPECT_FALSE(result.image);
    }
}

TEST(LibRAWImageFormat, DevelopsTheFullPictureInTheWorkingFormat)
{
    ImageLoadResult result;
    EXPECT_EQ(loadRaw(bayerDng(), NullMetadataHandler::inst, {}, result), ImageIOStatus::ok);
    ASSERT_TRUE(result.image);
    EXPECT_EQ(result.image->size(), (Vector2i{768, 512}));
    EXPECT_EQ(result.image->internalFormat(), PixelFormat::rgb48f);
    EXPECT_EQ(result.uncroppedSize, (Vector2i{768, 512}));
    EXPECT_EQ(result.cropRect, (Recti{{0, 0}, {768, 512}}));
    // Red rises to the right, blue falls downwards, as in the scene.
    const auto buffer = bufferOf(result);
    // Points near opposite edges are compared for order and range, not for exact values, so the
    // test does not depend on the details of the development.
    const RGBColor left = buffer->getPixel(20, 256);
    const RGBColor right = buffer->getPixel(740, 256);
    const RGBColor top = buffer->getPixel(384, 20);
    const RGBColor bottom = buffer->getPixel(384, 490);
    EXPECT_GT(right.r(), left.r());
    EXPECT_GT(top.b(), bottom.b());
    EXPECT_GT(left.r(), 0.0f);
    EXPECT_LE(right.r(), 1.0f);
}

TEST(LibRAWImageFormat, SRGBIsEightBitsPerSample)
{
    ImageLoadSettings settings;
    settings.colorFormat = ColorFormat::sRGB;
    ImageLoadResult result;
    EXPECT_EQ(loadRaw(bayerDng(), NullMetadataHandler::inst, settings, result), ImageIOStatus::ok);
    ASSERT_TRUE(result.image);
    EXPECT_EQ(result.image->internalFormat(), PixelFormat::rgb24u);
}

TEST(LibRAWImageFormat, HalfSizeWhenItMeetsTheTarget)
{
    struct Case {
        Vector2i target;
        Vector2i size;
    };
    // Half size is 384 by 256. A target of exactly that is met; a width of 385 is one pixel more
    // than it offers, so the full 768 by 512 is developed. In {100, 0} the height of 0 asks for
    // nothing and 100 is below 384, so half size serves.
    const Case cases[] = {{{384, 256}, {384, 256}}, {{385, 256}, {768, 512}}, {{100, 0}, {384, 256}}};
    for (const Case& c : cases) {
        ImageLoadResult result;
        EXPECT_EQ(loadRaw(bayerDng(), NullMetadataHandler::inst, withTarget(c.target), result), ImageIOStatus::ok);
        ASSERT_TRUE(result.image);
        EXPECT_EQ(result.image->size(), c.size) << c.target.x();
        // Both follow the size that was developed, not the full size of the picture.
        EXPECT_EQ(result.uncroppedSize, c.size);
        EXPECT_EQ(result.cropRect, (Recti{{0, 0}, c.size}));
    }
}

// The target of 100 by 100 would be met by 384 by 256, yet the full size comes back, so a caller
// must accept more than it asked for. Half size merges blocks of 2 by 2 sensor pixels, and in the
// X-Trans pattern such a block need not hold all three colours.
TEST(LibRAWImageFormat, XTransIsNeverDevelopedAtHalfSize)
{
    test::DngRecipe recipe;
    recipe.xtrans = true;
    const auto dng = test::writeDng(recipe);
    ImageLoadResult result;
    EXPECT_EQ(loadRaw(dng, NullMetadataHandler::inst, withTarget({100, 100}), result), ImageIOStatus::ok);
    ASSERT_TRUE(result.image);
    EXPECT_EQ(result.image->size(), (Vector2i{768, 512}));
}

TEST(LibRAWImageFormat, ACropEqualsThatRegionOfTheWholePicture)
{
    ImageLoadResult whole;
    ASSERT_EQ(loadRaw(bayerDng(), NullMetadataHandler::inst, {}, whole), ImageIOStatus::ok);
    ImageLoadSettings settings;
    // The rectangle is given by its two corners: 640 - 128 = 512 wide and 320 - 64 = 256 high.
    settings.cropRect = {{128, 64}, {640, 320}};
    ImageLoadResult cropped;
    ASSERT_EQ(loadRaw(bayerDng(), NullMetadataHandler::inst, settings, cropped), ImageIOStatus::ok);
    ASSERT_TRUE(cropped.image);
    EXPECT_EQ(cropped.image->size(), (Vector2i{512, 256}));
    EXPECT_EQ(cropped.uncroppedSize, (Vector2i{768, 512}));
    EXPECT_EQ(cropped.cropRect, settings.cropRect);

    // Demosaicing sees no neighbours beyond the crop, so a rim of a few
    // pixels may differ; inside it the pixels agree to a step of the 16-bit
    // output. A region shifted by one pixel differs far more (the scene's
    // texture changes by about 0.01 per pixel).
    const auto a = bufferOf(whole);
    const auto b = bufferOf(cropped);
    constexpr int rim = 8;
    int differing = 0;
    for (int y = rim; y < 256 - rim; ++y)
        for (int x = rim; x < 512 - rim; ++x) {
            const RGBColor p = a->getPixel(128 + x, 64 + y);
            const RGBColor q = b->getPixel(x, y);
            // The channel that differs most decides. Pixels are counted, 496 by 240 of them inside
            // the rim, so a mismatch gives one failure with a number instead of one for each
            // pixel.
            const float d = std::max({std::abs(p.r() - q.r()), std::abs(p.g() - q.g()), std::abs(p.b() - q.b())});
            differing += d > 0.001f;
        }
    EXPECT_EQ(differing, 0);
}

TEST(LibRAWImageFormat, AHalfSizeCropIsReportedAtHalfScale)
{
    ImageLoadSettings settings = withTarget({200, 100});
    // The crop is asked for in full-size coordinates and reported in those of the half-size
    // picture: 128, 64, 640, 320 become 64, 32, 320, 160. The image is then 256 by 128, which
    // still covers the target of 200 by 100.
    settings.cropRect = {{128, 64}, {640, 320}};
    ImageLoadResult result;
    ASSERT_EQ(loadRaw(bayerDng(), NullMetadataHandler::inst, settings, result), ImageIOStatus::ok);
    ASSERT_TRUE(result.image);
    EXPECT_EQ(result.image->size(), (Vector2i{256, 128}));
    EXPECT_EQ(result.uncroppedSize, (Vector2i{384, 256}));
    EXPECT_EQ(result.cropRect, (Recti{{64, 32}, {320, 160}}));
}

TEST(LibRAWImageFormat, MetadataOnlyGivesTheSizeAndNoPixels)
{
    FieldRecorder handler;
    ImageLoadResult result;
    EXPECT_EQ(loadRaw(bayerDng(), handler, ImageLoadSettings::noImage(), result), ImageIOStatus::ok);
    // A status of ok does not promise a picture, so callers have to test the image itself.
    EXPECT_FALSE(result.image);
    EXPECT_EQ(result.uncroppedSize, (Vector2i{768, 512}));
}

TEST(LibRAWImageFormat, MetadataShowsCameraLensGpsAndOrientation)
{
    test::DngRecipe recipe;
    recipe.orientation = 6;
    recipe.altitude = 5200.5;
    const auto dng = test::writeDng(recipe);
    FieldRecorder handler;
    ImageLoadResult result;
    ASSERT_EQ(loadRaw(dng, handler, ImageLoadSettings::noImage(), result), ImageIOStatus::ok);
    EXPECT_EQ(handler.text(f::make), "Quillo");
    EXPECT_EQ(handler.text(f::model), "Test Camera");
    EXPECT_EQ(handler.text(f::lensModel), "Test Lens 35mm F2");
    EXPECT_EQ(handler.text(f::lensMake), "Quillo Optics");
    EXPECT_EQ(handler.last[f::orientation], (std::vector<std::uint8_t>{6, 0}));
    // Four little-endian bytes: 0x0300 is 768 and 0x0200 below is 512. Orientation 6 stands for a
    // quarter turn, yet width and height are not swapped.
    EXPECT_EQ(handler.last[f::imageWidth], (std::vector<std::uint8_t>{0x00, 0x03, 0, 0}));
    EXPECT_EQ(handler.last[f::imageLength], (std::vector<std::uint8_t>{0x00, 0x02, 0, 0}));
    EXPECT_EQ(handler.last[f::gpsLatitudeRef], (std::vector<std::uint8_t>{'N', 0}));
    EXPECT_EQ(handler.last[f::gpsLongitudeRef], (std::vector<std::uint8_t>{'E', 0}));
    // Three rationals of 8 bytes for degrees, minutes and seconds. The numerators compared below
    // lie at 0, 8 and 16; the denominators after them are not checked.
    const auto& latitude = handler.last[f::gpsLatitude];
    ASSERT_EQ(latitude.size(), 24u);
    // memcpy reads at any offset without asking for alignment. It takes the byte order of the
    // host, which fits the recorded values on a little-endian one.
    auto u32 = [](const std::vector<std::uint8_t>& v, int at) {
        std::uint32_t x;
        std::memcpy(&x, v.data() + at, 4);
        return x;
    };
    EXPECT_EQ(u32(latitude, 0), 48000000u);
    EXPECT_EQ(u32(latitude, 8), 8000000u);
    EXPECT_EQ(u32(latitude, 16), 30000000u);
    const auto& altitude = handler.last[f::gpsAltitude];
    ASSERT_EQ(altitude.size(), 8u);
    // The quotient is compared because the same altitude can be written with many denominators.
    // The cast keeps the division from dropping the fraction.
    EXPECT_NEAR(double(u32(altitude, 0)) / u32(altitude, 4), 5200.5, 0.01);
    // The size LibRaw decoded comes after the entries of the file.
    const auto lastWidth = std::find(handler.order.rbegin(), handler.order.rend(), f::imageWidth);
    const auto lastModel = std::find(handler.order.rbegin(), handler.order.rend(), f::model);
    EXPECT_LT(lastWidth - handler.order.rbegin(), lastModel - handler.order.rbegin());
}

TEST(LibRAWImageFormat, AnEntryWithACountOf2To31IsRefused)
{
    test::DngRecipe recipe;
    // 2 to the power of 31, one more than a signed 32-bit integer can hold. Only the entry
    // concerned is dropped: the load stays ok and the lens model still arrives.
    recipe.hugeCount = 0x80000000u;
    const auto dng = test::writeDng(recipe);
    FieldRecorder handler;
    ImageLoadResult result;
    EXPECT_EQ(loadRaw(dng, handler, ImageLoadSettings::noImage(), result), ImageIOStatus::ok);
    EXPECT_EQ(handler.last.count(f::imageUniqueID), 0u);
    EXPECT_EQ(handler.text(f::lensModel), "Test Lens 35mm F2");
}

TEST(LibRAWImageFormat, AFailingHandlerFailsTheLoadAfterLibRawReturned)
{
    struct Throwing {
        bool set(MetadataField field, std::span<const std::uint8_t>, Endian)
        {
            // Fields that come before the model are accepted, so the failure strikes in the middle
            // of the metadata.
            if (field == f::model)
                throw std::runtime_error("no models here");
            return true;
        }
    } handler;
    ImageLoadResult result;
    try {
        loadRaw(bayerDng(), handler, ImageLoadSettings::noImage(), result);
        // Reached only if load swallowed the exception or turned it into a status. The catch below
        // then checks that type and text arrive unchanged.
        FAIL() << "the handler's failure was lost";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "no models here");
    }
}

TEST(LibRAWImageFormat, ThumbnailOnlyLoadsGoThroughTheBridge)
{
    // Neither a thumbnail nor the full picture: nothing is developed, but the
    // file is read through the stream bridge.
    ImageLoadSettings settings;
    settings.minRepresentation = ImageRepresentation::thumbnail;
    settings.maxRepresentation = ImageRepresentation::thumbnail;
    FieldRecorder handler;
    ImageLoadResult result;
    EXPECT_EQ(loadRaw(bayerDng(), handler, settings, result), ImageIOStatus::ok);
    EXPECT_FALSE(result.image);
    EXPECT_EQ(result.uncroppedSize, (Vector2i{768, 512}));
    EXPECT_EQ(handler.text(f::model), "Test Camera");
}

// The preview is delivered through the JPEG adapter.
bool jpegAdapterDecodes()
{
    // Tries a real decode, so that a build without a JPEG decoder skips the preview tests instead
    // of failing them. The image is tested too, as ok alone can come without one.
    const auto jpeg = test::writeTestJpeg(64, 48);
    MemoryInputStream stream(std::span<const std::uint8_t>(jpeg.data(), jpeg.size()));
    MetadataSink sink(NullMetadataHandler::inst);
    ImageLoadResult result;
    return JPEGImageFormat::load(stream, "jpg", sink, {}, result) == ImageIOStatus::ok && result.image;
}

TEST(LibRAWImageFormat, TakesTheEmbeddedPreviewWhenItServes)
{
    if (!jpegAdapterDecodes())
        GTEST_SKIP() << "no JPEG decoder in this build";
    test::DngRecipe recipe;
    recipe.previewWidth = 320;
    recipe.previewHeight = 200;
    const auto dng = test::writeDng(recipe);

    ImageLoadSettings thumbnail;
    thumbnail.minRepresentation = ImageRepresentation::thumbnail;
    thumbnail.maxRepresentation = ImageRepresentation::full;
    ImageLoadResult result;
    ASSERT_EQ(loadRaw(dng, NullMetadataHandler::inst, thumbnail, result), ImageIOStatus::ok);
    ASSERT_TRUE(result.image);
    EXPECT_EQ(result.image->size(), (Vector2i{320, 200}));
    EXPECT_EQ(result.uncroppedSize, (Vector2i{320, 200}));
    EXPECT_EQ(result.cropRect, (Recti{{0, 0}, {320, 200}}));

    // A crop in full-size coordinates is moved into the preview's.
    thumbnail.cropRect = {{384, 256}, {768, 512}};
    ImageLoadResult cropped;
    ASSERT_EQ(loadRaw(dng, NullMetadataHandler::inst, thumbnail, cropped), ImageIOStatus::ok);
    ASSERT_TRUE(cropped.image);
    EXPECT_EQ(cropped.uncroppedSize, (Vector2i{320, 200}));
    // The preview is 320 by 200 for 768 by 512, so 384 becomes 384 * 320 / 768 = 160 and 256
    // becomes 256 * 200 / 512 = 100. The two checks leave room for a rectangle rounded outwards,
    // but it must stay inside the preview and cover the exact region.
    EXPECT_TRUE((Recti{{0, 0}, {320, 200}}).contains(cropped.cropRect));
    EXPECT_TRUE(cropped.cropRect.contains(Recti{{160, 100}, {320, 200}}));

    // A caller that wants a preview of 1024 pixels or more gets a development.
    ImageLoadSettings preview;
    preview.minRepresentation = ImageRepresentation::preview;
    preview.maxRepresentation = ImageRepresentation::full;
    // The embedded 320 by 200 would meet this target, so it is the minimum representation that
    // rules it out. The development then needs no more than half size.
    preview.sizeTarget = {300, 200};
    ImageLoadResult developed;
    ASSERT_EQ(loadRaw(dng, NullMetadataHandler::inst, preview, developed), ImageIOStatus::ok);
    ASSERT_TRUE(developed.image);
    EXPECT_EQ(developed.image->size(), (Vector2i{384, 256}));
}

TEST(LibRAWImageFormat, ABitmapPreviewIsDeliveredInTheAskedColourFormat)
{
    test::DngRecipe recipe;
    recipe.previewWidth = 320;
    recipe.previewHeight = 200;
    recipe.bitmapPreview = true;
    const auto dng = test::writeDng(recipe);
    const std::pair<ColorFormat, PixelFormat> cases[] = {
        {ColorFormat::normal, PixelFormat::rgb48f},
        {ColorFormat::sRGB, PixelFormat::rgb24u},
        {ColorFormat::razezozRGB, PixelFormat::rgb48f},
    };
    for (auto [color, format] : cases) {
        ImageLoadSettings settings;
        settings.minRepresentation = ImageRepresentation::thumbnail;
        settings.maxRepresentation = ImageRepresentation::thumbnail;
        settings.colorFormat = color;
        // Set to show that it is not applied: the results below still cover the whole 320 by 200.
        settings.cropRect = {{10, 10}, {100, 100}};
        ImageLoadResult result;
        ASSERT_EQ(loadRaw(dng, NullMetadataHandler::inst, settings, result), ImageIOStatus::ok);
        ASSERT_TRUE(result.image);
        EXPECT_EQ(result.image->internalFormat(), format);
        // The whole preview, in its own coordinates.
        EXPECT_EQ(result.image->size(), (Vector2i{320, 200}));
        EXPECT_EQ(result.uncroppedSize, (Vector2i{320, 200}));
        EXPECT_EQ(result.cropRect, (Recti{{0, 0}, {320, 200}}));
    }
}

TEST(LibRAWImageFormat, APreviewServesBelowAThousandAndTwentyFourPixels)
{
    if (!jpegAdapterDecodes())
        GTEST_SKIP() << "no JPEG decoder in this build";
    using R = ImageRepresentation;
    struct Case {
        int previewWidth;
        R min;
        R max;
        std::optional<Vector2i> image; // none: no picture
    };
    // The height is 400 throughout, so the width alone turns the result from the preview at 1023
    // to the development at 1024.
    const Case cases[] = {
        // Thumbnail-sized for a caller that takes thumbnails: the preview.
        {1023, R::thumbnail, R::full, Vector2i{1023, 400}},
        // Not thumbnail-sized: the development of the whole picture.
        {1024, R::thumbnail, R::full, Vector2i{768, 512}},
        // Neither the preview nor a development may be delivered.
        {1024, R::thumbnail, R::preview, std::nullopt},
        // Preview-sized for a caller that takes previews only.
        {1600, R::preview, R::preview, Vector2i{1600, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.previewWidth);
        test::DngRecipe recipe;
        recipe.previewWidth = c.previewWidth;
        recipe.previewHeight = 400;
        ImageLoadResult result;
        ASSERT_EQ(loadRaw(test::writeDng(recipe), NullMetadataHandler::inst, between(c.min, c.max), result),
                  ImageIOStatus::ok);
        // A fatal check, since the size is read through the image pointer right after it. Without
        // a picture the status is still ok.
        ASSERT_EQ(bool(result.image), c.image.has_value());
        if (c.image) {
            EXPECT_EQ(result.image->size(), *c.image);
        }
    }
}

// A bitmap as LibRaw hands it over: `colors` samples of `bits` per pixel.
std::unique_ptr<libraw_processed_image_t, void (*)(void*)> bitmapOf(int width, int height, int colors, int bits,
                                                                   std::uint16_t sample)
{
    // For 6 by 4 pixels of three 16-bit samples this is 6 * 4 * 3 * 2 = 144. The cast comes first
    // so that the product is formed in size_t.
    const std::size_t bytes = std::size_t(width) * height * colors * (bits / 8);
    // The pixels follow the header in the same block, so both are allocated at once. calloc zeroes
    // the fields not set below, and its memory has to go back through free, hence the deleter.
    auto* image = static_cast<libraw_processed_image_t*>(std::calloc(1, sizeof(libraw_processed_image_t) + bytes));
    image->type = LIBRAW_IMAGE_BITMAP;
    image->width = static_cast<unsigned short>(width);
    image->height = static_cast<unsigned short>(height);
    image->colors = static_cast<unsigned short>(colors);
    image->bits = static_cast<unsigned short>(bits);
    image->data_size = static_cast<unsigned>(bytes);
    // Runs over samples, not bytes: 144 bytes of 16 bits are 72 rounds. With 8 bits only the low
    // byte of the sample is stored.
    for (std::size_t i = 0; i < bytes / (bits / 8); ++i) {
        if (bits == 16)
            std::memcpy(image->data + 2 * i, &sample, 2);
        else
            image->data[i] = static_cast<unsigned char>(sample);
    }
    return {image, &std::free};
}

TEST(LibRAWImageFormat, BitmapPreviewsOfSixteenBitsOrOneColour)
{
    // Sixteen bits per sample are kept.
    const auto wide = bitmapOf(6, 4, 3, 16, 0x1234);
    const auto tile = extractRawImage(*wide, RawSampleForm::asDecoded);
    EXPECT_EQ(tile->size(), (Vector2i{6, 4}));
    EXPECT_EQ(tile->internalFormat(), PixelFormat::rgb48u);
    CountedRef<const ImageBuffer> pixels;
    tile->getStorage<BufferImageStorage2D>(false)->readBuffer([&](const CountedRef<const ImageBuffer>& b) { pixels = b; });
    // The two bytes of 0x1234 differ, so a swap or a cut to eight bits would show. Row 3 is the
    // last of the four.
    std::uint16_t first = 0;
    std::memcpy(&first, pixels->getScanline(3).data(), 2);
    EXPECT_EQ(first, 0x1234);

    // One colour is refused.
    const auto grey = bitmapOf(6, 4, 1, 8, 90);
    EXPECT_EQ(test::messageOf([&] { extractRawImage(*grey, RawSampleForm::asDecoded); }),
              "LibRaw: only 3-color images supported");

    // A one-colour preview that would not be taken is not looked at.
    test::DngRecipe recipe;
    // At 320 pixels the preview is too small for a caller that wants at least a preview, so the
    // picture is developed. Extracting the one-colour bitmap would have met the refusal checked
    // above.
    recipe.previewWidth = 320;
    recipe.previewHeight = 200;
    recipe.bitmapPreview = true;
    recipe.previewSamples = 1;
    ImageLoadResult developed;
    ASSERT_EQ(loadRaw(test::writeDng(recipe), NullMetadataHandler::inst,
                      between(ImageRepresentation::preview, ImageRepresentation::full), developed),
              ImageIOStatus::ok);
    EXPECT_TRUE(developed.image);
}

TEST(LibRAWImageFormat, PanasonicMetadataComesFromThePreview)
{
    struct Sizes {
        std::vector<std::uint32_t> widths;
        bool set(MetadataField field, std::span<const std::uint8_t> bytes, Endian)
        {
            // A width delivered in another size than four bytes is passed over.
            if (field == f::imageWidth && bytes.size() == 4) {
                std::uint32_t width;
                std::memcpy(&width, bytes.data(), 4);
                widths.push_back(width);
            }
            return true;
        }
    };
    auto widthsOf = [](const std::string& make) {
        test::DngRecipe recipe;
        recipe.make = make;
        recipe.previewWidth = 320;
        recipe.previewHeight = 200;
        Sizes handler;
        ImageLoadResult result;
        EXPECT_EQ(loadRaw(test::writeDng(recipe), handler, ImageLoadSettings::noImage(), result), ImageIOStatus::ok);
        return handler.widths;
    };
    // The two files differ in their make only. Widths of 320 that both deliver cancel out in the
    // comparison, which leaves the one read from the preview's JPEG, although noImage() asks for
    // no picture.
    const auto other = widthsOf("Quillo");
    const auto panasonic = widthsOf("Panasonic");
    // The preview's JPEG adds its own width; the picture's comes last.
    EXPECT_EQ(std::count(panasonic.begin(), panasonic.end(), 320u), std::count(other.begin(), other.end(), 320u) + 1);
    // back() on an empty vector is undefined, so the test has to stop here.
    ASSERT_FALSE(panasonic.empty());
    EXPECT_EQ(panasonic.back(), 768u);
}

// A file stream of a given size whose bytes are never there.
class UnreadableStream final : public ImageInputStream {
public:
    // Claims any size without holding memory for it. Seeking works and only read throws, so a load
    // that fails earlier, while allocating, can be told from one that fails on reading.
    explicit UnreadableStream(std::uint64_t size) : m_size(size) {}
    std::uint64_t size() const override { return m_size; }
    std::uint64_t tell() const override { return m_position; }
    void seek(std::uint64_t offset) override { m_position = offset; }
    std::size_t read(std::span<std::uint8_t>) override { throw std::runtime_error("disk gone"); }

private:
    std::uint64_t m_size;
    std::uint64_t m_position = 0;
};

// A failed read gives ioError, a failed allocation gives error. The limits are set in the child
// that EXPECT_EXIT starts, so they do not reach other tests, and the child reports its comparison
// as exit code 0 or 1. In the first child SIGXFSZ is ignored, because a write beyond the 1 MiB
// file limit would otherwise end the process instead of returning an error.
TEST(LibRAWImageFormat, FailuresToTakeOrReadTheFileAreStatuses)
{
    MetadataSink sink(NullMetadataHandler::inst);
    {
        UnreadableStream stream(1000);
        ImageLoadResult result;
        EXPECT_EQ(LibRAWImageFormat::load(stream, "dng", sink, {}, result), ImageIOStatus::ioError);
    }
    // Memory for the whole file cannot be had: in the worker's memory file,
    // and in the decoder's own buffer.
    EXPECT_EXIT(
        {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 1 << 20;
            setrlimit(RLIMIT_FSIZE, &limit);
            UnreadableStream stream(LibRAWImageFormat::maxInMemorySize);
            ImageLoadResult result;
            std::exit(LibRAWImageFormat::load(stream, "dng", sink, {}, result) == ImageIOStatus::error ? 0 : 1);
        },
        testing::ExitedWithCode(0), "Failed to allocate");
    // Calls loadRawInProcess directly and limits the address space to what the child already uses
    // plus 24 MiB. The first number in statm is the program size in pages: 50000 pages give
    // 204800000 + 25165824 = 229965824 bytes. The text after the exit code is matched against the
    // child's stderr.
    EXPECT_EXIT(
        {
            rlimit limit{};
            getrlimit(RLIMIT_AS, &limit);
            long pages = 0;
            if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
                // Without a readable number the count is 0 and the limit is 24 MiB in all.
                if (std::fscanf(statm, "%ld", &pages) != 1)
                    pages = 0;
                std::fclose(statm);
            }
            limit.rlim_cur = rlim_t(pages) * 4096 + (rlim_t(24) << 20);
            setrlimit(RLIMIT_AS, &limit);
            UnreadableStream stream(LibRAWImageFormat::maxInMemorySize);
            ImageLoadResult result;
            std::exit(loadRawInProcess(stream, "dng", sink, {}, result) == ImageIOStatus::error ? 0 : 1);
        },
        testing::ExitedWithCode(0), "Failed to allocate");
}

TEST(LibRAWImageFormat, IsTheSecondAdapterOfTheChain)
{
    const auto chain = imageFormatChain();
    // Stops the test before chain[1] is read. An adapter put in front of this one shifts the index
    // and fails the check.
    ASSERT_GE(chain.size(), 2u);
    EXPECT_EQ(chain[1].name, "LibRAWImageFormat");
}

} // namespace
} // namespace quillo
