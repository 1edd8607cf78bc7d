/*
 * Checks that convertColorFormat leaves tiles in the expected pixel format, also when a profile
 * cannot be used, and that ByteLatticeTransform agrees with the ordinary colour transform. The
 * lattice tests send the same pixels along two routes: the transform made by createColorTransform
 * gives the expected buffer, and largestDifference measures how far the other result lies from it,
 * with one 8-bit level allowed. The conversion of rows to half floats must match exactly instead.
 * No state is shared between the tests; they build their own profiles, tiles and buffers.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include <lcms2.h>

#include "base/image/BufferImageStorage.h"
#include "base/image/ImageTile.h"
#include "base/image/colour/ColorProfile.h"
#include "base/image/colour/ColorTransform.h"
#include "base/math/Float16.h"
#include "imageio/ColorFormatConversion.h"
#include "imageio/colour/ByteLatticeTransform.h"
#include "support/LogCapture.h"

namespace quillo {
namespace {

// A small tile of one colour is enough, because the tests that use it look at the pixel format and
// at which tile object they hold, not at the pixels.
CountedRef<ImageTile> tileOf(PixelFormat format, const RGBColor& color)
{
    return CountedRef<ImageTile>::create(CountedRef<ImageBuffer>::create(4, 3, format, color), ImageRenderFlags{});
}

// Takes whatever storage the tile has, so that the format is read as the conversion left it.
PixelFormat formatOf(const CountedRef<ImageTile>& tile)
{
    return tile->getAnyStorageTarget()->internalFormat();
}

// A grey profile: no transform to or from RGB can be built with it.
ColorProfile greyProfile()
{
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    // The profile holds its own copy of the curve, so the curve can go at once.
    cmsFreeToneCurve(curve);
    cmsUInt32Number size = 0;
    // With a null buffer lcms only reports the size needed; the second call writes the bytes.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return createProfileFromICC(bytes, false);
}

TEST(ColorFormatConversion, TargetsAndPixelFormats)
{
    const ColorProfile srgb = createSRGBProfile();
    const RGBColor red{0.8f, 0.1f, 0.1f, 1.0f};
    struct Case {
        const char* name;
        PixelFormat source;
        ColorProfile profile;
        ColorFormat target;
        PixelFormat result;
        bool sameTile;
    };
    // Where source and target already agree, the very same tile object must remain, not an equal
    // copy. Otherwise "normal" gives half floats in RGB order, with alpha kept if the source has
    // it, and sRGB gives 8 bits, as for the Adobe RGB tile.
    const Case cases[] = {
        {"sRGB as sRGB", PixelFormat::rgb24u, srgb, ColorFormat::sRGB, PixelFormat::rgb24u, true},
        {"sRGB as normal", PixelFormat::rgb24u, srgb, ColorFormat::normal, PixelFormat::rgb48f, false},
        {"sRGB with alpha as normal", PixelFormat::rgba32u, srgb, ColorFormat::normal, PixelFormat::rgba64f, false},
        {"sRGB as Razezoz RGB", PixelFormat::bgr24u, srgb, ColorFormat::razezozRGB, PixelFormat::rgb48f, false},
        {"Adobe RGB as sRGB", PixelFormat::rgb24u, createAdobeRGBProfile(), ColorFormat::sRGB, PixelFormat::rgb24u, false},
        {"working space as normal", PixelFormat::rgb48f, createRazezozRGBPremultipliedProfile(), ColorFormat::normal,
         PixelFormat::rgb48f, true},
    };
    for (const Case& c : cases) {
        // This second reference keeps the original alive. If it were freed, a new tile could get
        // the same address and the comparison of pointers below would mean nothing.
        const CountedRef<ImageTile> original = tileOf(c.source, red);
        CountedRef<ImageTile> tile = original;
        convertColorFormat(tile, c.profile, c.target, srgb);
        EXPECT_EQ(formatOf(tile), c.result) << c.name;
        EXPECT_EQ(tile.get() == original.get(), c.sameTile) << c.name;
    }
}

TEST(ColorFormatConversion, UnusableProfileFallsBackToSRGB)
{
    const ColorProfile srgb = createSRGBProfile();
    const ColorProfile grey = greyProfile();
    test::LogCapture log;
    CountedRef<ImageTile> tile = tileOf(PixelFormat::rgb24u, {0.5f, 0.5f, 0.5f, 1.0f});
    // No transform can start from the grey profile, so the pixels are taken as sRGB, the last
    // argument, and still reach the half float format.
    convertColorFormat(tile, grey, ColorFormat::normal, srgb);
    EXPECT_EQ(formatOf(tile), PixelFormat::rgb48f);

    // When sRGB itself cannot serve, the tile stays as decoded.
    const ColorProfile greyAsTarget = grey;
    CountedRef<ImageTile> kept = tileOf(PixelFormat::rgb24u, {0.5f, 0.5f, 0.5f, 1.0f});
    const ImageTile* before = kept.get();
    // Grey is now the fallback as well, so there is no transform left to build, and the reference
    // must still point to the tile it came with.
    convertColorFormat(kept, greyAsTarget, ColorFormat::sRGB, greyAsTarget);
    EXPECT_EQ(kept.get(), before);
}

TEST(ColorFormatConversion, DefaultProfileOfTheSettings)
{
    const ColorProfile srgb = createSRGBProfile();
    ImageLoadSettings settings;
    // Without a default in the settings, the profile passed in comes back as the same object.
    EXPECT_EQ(defaultSourceProfile(settings, srgb).get(), srgb.get());
    settings.defaultColorProfile = [] { return createAdobeRGBProfile(); };
    // Pointers are compared here, so this relies on createAdobeRGBProfile handing out one shared
    // profile on repeated calls.
    EXPECT_EQ(defaultSourceProfile(settings, srgb).get(), createAdobeRGBProfile().get());
}

} // namespace
} // namespace quillo

namespace quillo::byte_lattice_test {
namespace {

// Every 24-bit colour once, in rows of 4096.
CountedRef<ImageBuffer> everyColour(PixelFormat format)
{
    auto pixels = CountedRef<ImageBuffer>::create(Vector2i(4096, 4096), format);
    for (int y = 0; y < 4096; ++y) {
        auto row = pixels->getScanline(y);
        for (int x = 0; x < 4096; ++x) {
            // 4096 times 4096 is 2^24, so the pixel's position is the colour. Row 1, column 2
            // gives 4098, or 0x001002, and the bytes 0, 16, 2. As all combinations occur, the same
            // loop serves RGB and BGR order, but it needs three bytes per pixel.
            const std::uint32_t colour = std::uint32_t(y) * 4096 + std::uint32_t(x);
            row[3 * x] = std::uint8_t(colour >> 16);
            row[3 * x + 1] = std::uint8_t(colour >> 8);
            row[3 * x + 2] = std::uint8_t(colour);
        }
    }
    return pixels;
}

// The largest difference between two buffers' components, in levels of 8 bits.
double largestDifference(const ImageBuffer& a, const ImageBuffer& b)
{
    // Only a is asked for its format and height, so b must have the same format and size. Formats
    // other than these two are compared byte by byte.
    const bool half = a.pixelFormat() == PixelFormat::rgb48f || a.pixelFormat() == PixelFormat::bgr48f;
    double largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto ra = a.getScanline(y);
        const auto rb = b.getScanline(y);
        // Equal rows cannot raise the maximum, which saves decoding their components.
        if (std::equal(ra.begin(), ra.end(), rb.begin(), rb.end()))
            continue;
        if (!half) {
            for (std::size_t i = 0; i < ra.size(); ++i)
                largest = std::max(largest, std::abs(double(ra[i]) - double(rb[i])));
            continue;
        }
        for (std::size_t i = 0; i + 1 < ra.size(); i += 2) {
            std::uint16_t ha, hb;
            // The row is a span of bytes; copying avoids reading it through a pointer to another
            // type.
            std::memcpy(&ha, &ra[i], 2);
            std::memcpy(&hb, &rb[i], 2);
            // A half of 1.0 stands for level 255, so a difference of 0.002 counts as 0.51 levels.
            largest = std::max(largest,
                255.0 * std::abs(double(float16::fromBits(ha).toFloat()) - double(float16::fromBits(hb).toFloat())));
        }
    }
    return largest;
}

// Through the lattice directly and through the transform's shader, every
// colour ends within one level in 8 bits, for the stored thumbnails' Adobe
// RGB and for the working colour form.
TEST(ByteLatticeTransform, GivesTheTransformsColours)
{
    struct Case {
        const char* name;
        ColorProfile target;
        PixelFormat sourceFormat;
        PixelFormat targetFormat;
        ColorTransformIntent intent;
    };
    const Case cases[] = {
        {"Adobe RGB thumbnails", createAdobeRGBProfile(), PixelFormat::bgr24u, PixelFormat::bgr24u,
            ColorTransformIntent::perceptual},
        {"working colours", createRazezozRGBPremultipliedProfile(), PixelFormat::bgr24u, PixelFormat::rgb48f,
            ColorTransformIntent::relativeColorimetric},
        {"working colours of RGB pixels", createRazezozRGBProfile(), PixelFormat::rgb24u, PixelFormat::bgr48f,
            ColorTransformIntent::relativeColorimetric},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ByteLatticeTransform::handles(c.sourceFormat, c.targetFormat));
        // Both routes come from this one transform, since the lattice used below is its own. A
        // difference therefore shows the lattice's error and not another choice of profile or
        // intent.
        auto transform = createColorTransform(createSRGBProfile(), c.sourceFormat, c.target, c.targetFormat, c.intent);
        ASSERT_TRUE(transform);
        const auto pixels = everyColour(c.sourceFormat);
        const auto expected = transform->transform(*pixels);
        auto actual = CountedRef<ImageBuffer>::create(pixels->size(), c.targetFormat);
        ByteLatticeTransform::forLattice(transform->lattice())->transform(*pixels, *actual);
        EXPECT_LE(largestDifference(*actual, *expected), 1.0);
    }
    // A source with alpha and one with 16 bits per component are turned down, even with half
    // floats as the target.
    EXPECT_FALSE(ByteLatticeTransform::handles(PixelFormat::rgba32u, PixelFormat::rgba64f));
    EXPECT_FALSE(ByteLatticeTransform::handles(PixelFormat::rgb48u, PixelFormat::rgb48f));
}

// Rows of the working form are converted to half floats in one go: bit for
// bit as one by one, also for subnormal halves, the values that round to
// zero or to the smallest half, overflow and infinities, and a count that
// leaves a remainder.
TEST(ByteLatticeTransform, HalfRowsRoundAsOneByOne)
{
    // The smallest half is 0x1p-24, so 0x1p-25 lies exactly between it and zero, and 0x1.8p-25 is
    // nearer to it. 0x1.ffcp-15 lies midway between the largest subnormal and the smallest normal
    // half, 0x1p-14. The largest finite half is 65504; 65520 is the point midway to the next step,
    // where overflow begins.
    std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 1.0f / 3.0f, 0x1p-24f, 0x1.8p-25f, 0x1p-25f,
        -0x1.8p-25f, 0x1p-14f, 0x1.ffcp-15f, 0x1.0p-130f, 65504.0f, 65519.0f, 65520.0f, -70000.0f,
        std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    // Every 997th bit pattern of the finite positive and negative floats.
    for (std::uint64_t bits = 0; bits < 0x100000000ull; bits += 997 * 4096 + 1) {
        const float value = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        if (std::isfinite(value))
            values.push_back(value);
    }
    // Leaves three values after the last full group of four: 1001 values would become 1003.
    while (values.size() % 4 != 3)
        values.push_back(0.25f);
    std::vector<std::uint16_t> halves(values.size());
    floatsToHalves(values.data(), halves.data(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(halves[i], float16::fromFloat(values[i])) << std::hexfloat << values[i];
}

// Decoded 8-bit pictures reach the working colour form through the lattice:
// the same pixels as through the shader.
TEST(ByteLatticeTransform, ConvertsDecodedPicturesToTheWorkingForm)
{
    // A row of 61 pixels is 183 bytes, an odd number, so rows do not end on an even boundary.
    auto pixels = CountedRef<ImageBuffer>::create(Vector2i(61, 17), PixelFormat::bgr24u);
    std::uint32_t seed = 5;
    for (int y = 0; y < pixels->height(); ++y)
        for (auto& byte : pixels->getScanline(y)) {
            // The fixed seed gives the same pixels on each run. The top byte is used because the
            // low bits of such a generator repeat after a few steps.
            seed = seed * 1664525u + 1013904223u;
            byte = std::uint8_t(seed >> 24);
        }
    const ColorProfile srgb = createSRGBProfile();
    auto tile = CountedRef<ImageTile>::create(pixels, ImageRenderFlags{});
    convertColorFormat(tile, srgb, ColorFormat::normal, srgb);
    ASSERT_EQ(tile->getAnyStorageTarget()->internalFormat(), PixelFormat::rgb48f);
    auto transform = createColorTransform(srgb, PixelFormat::bgr24u, createRazezozRGBPremultipliedProfile(),
        PixelFormat::rgb48f, ColorTransformIntent::relativeColorimetric);
    const auto expected = transform->transform(*pixels);
    const auto converted = tile->getStorage<BufferImageStorage2D>(true)->buffer();
    // Must hold before the comparison, which walks the rows of the first buffer and reads the same
    // rows of the second.
    ASSERT_EQ(converted->size(), pixels->size());
    EXPECT_LE(largestDifference(*converted, *expected), 1.0);
}

} // namespace
} // namespace quillo::byte_lattice_test
