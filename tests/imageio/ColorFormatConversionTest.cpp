#include <gtest/gtest.h>

#include <lcms2.h>

#include "base/image/ImageTile.h"
#include "base/image/colour/ColorProfile.h"
#include "imageio/ColorFormatConversion.h"
#include "support/LogCapture.h"

namespace quillo {
namespace {

CountedRef<ImageTile> tileOf(PixelFormat format, const RGBColor& color)
{
    return CountedRef<ImageTile>::create(CountedRef<ImageBuffer>::create(4, 3, format, color), ImageRenderFlags{});
}

PixelFormat formatOf(const CountedRef<ImageTile>& tile)
{
    return tile->getAnyStorageTarget()->internalFormat();
}

// A grey profile: no transform to or from RGB can be built with it.
ColorProfile greyProfile()
{
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    cmsUInt32Number size = 0;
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
    convertColorFormat(tile, grey, ColorFormat::normal, srgb);
    EXPECT_EQ(formatOf(tile), PixelFormat::rgb48f);

    // When sRGB itself cannot serve, the tile stays as decoded.
    const ColorProfile greyAsTarget = grey;
    CountedRef<ImageTile> kept = tileOf(PixelFormat::rgb24u, {0.5f, 0.5f, 0.5f, 1.0f});
    const ImageTile* before = kept.get();
    convertColorFormat(kept, greyAsTarget, ColorFormat::sRGB, greyAsTarget);
    EXPECT_EQ(kept.get(), before);
}

TEST(ColorFormatConversion, DefaultProfileOfTheSettings)
{
    const ColorProfile srgb = createSRGBProfile();
    ImageLoadSettings settings;
    EXPECT_EQ(defaultSourceProfile(settings, srgb).get(), srgb.get());
    settings.defaultColorProfile = [] { return createAdobeRGBProfile(); };
    EXPECT_EQ(defaultSourceProfile(settings, srgb).get(), createAdobeRGBProfile().get());
}

} // namespace
} // namespace quillo
