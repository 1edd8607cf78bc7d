#include "imageio/ColorFormatConversion.h"

#include "base/image/colour/ColorTransform.h"
#include "core/Assert.h"

namespace quillo {

void convertColorFormat(CountedRef<ImageTile>& tile, const ColorProfile& source, ColorFormat target,
                        const ColorProfile& srgb)
{
    QUILLO_ASSERT(tile && source && srgb, "convertColorFormat needs a tile and both profiles");
    const PixelFormat sourceFormat = tile->getAnyStorageTarget()->internalFormat();
    const PixelFormat floatFormat = hasAlpha(sourceFormat) ? PixelFormat::rgba64f : PixelFormat::rgb48f;

    ColorProfile targetProfile;
    PixelFormat targetFormat = sourceFormat;
    switch (target) {
    case ColorFormat::normal:
        targetProfile = createRazezozRGBPremultipliedProfile();
        targetFormat = floatFormat;
        break;
    case ColorFormat::razezozRGB:
        targetProfile = createRazezozRGBProfile();
        targetFormat = floatFormat;
        break;
    case ColorFormat::sRGB:
        targetProfile = srgb;
        break;
    default:
        QUILLO_ASSERT(false, "convertColorFormat: unknown colour format");
    }

    if (source.get() == targetProfile.get())
        return;
    ColorTransform transform =
        createColorTransform(source, sourceFormat, targetProfile, targetFormat, ColorTransformIntent::relativeColorimetric);
    if (!transform && source.get() != srgb.get())
        transform = createColorTransform(srgb, sourceFormat, targetProfile, targetFormat,
                                         ColorTransformIntent::relativeColorimetric);
    if (transform)
        tile = transform->transform(tile);
}

ColorProfile defaultSourceProfile(const ImageLoadSettings& settings, const ColorProfile& srgb)
{
    if (settings.defaultColorProfile)
        if (ColorProfile profile = settings.defaultColorProfile())
            return profile;
    return srgb;
}

} // namespace quillo
