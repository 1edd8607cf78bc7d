/*
 * Converts a decoded tile to the requested colour format by choosing a target profile and pixel
 * format, building a transform between the profiles and replacing the caller's tile with the
 * result. 8-bit buffer tiles try the byte lattice first, and whatever that path declines goes
 * through the transform's own tile conversion. defaultSourceProfile supplies a source profile for
 * pixels that carry none.
 */
#include "imageio/ColorFormatConversion.h"

#include "base/image/BufferImageStorage.h"
#include "base/image/colour/ColorTransform.h"
#include "core/Assert.h"
#include "imageio/colour/ByteLatticeTransform.h"

namespace quillo {

namespace {

// 8-bit pixels in a buffer go through the lattice directly, not the shader.
bool transformBytes(
    CountedRef<ImageTile>& tile, ColorTransformImpl& transform, PixelFormat sourceFormat, PixelFormat targetFormat)
{
    if (!ByteLatticeTransform::handles(sourceFormat, targetFormat))
        return false;
    const auto storage = tile->getStorage<BufferImageStorage2D>(true);
    // A tile without buffer storage yields a null reference, and the test below then declines it
    // with the tile unchanged.
    const CountedRef<const ImageBuffer> pixels = storage ? storage->buffer() : CountedRef<const ImageBuffer>{};
    if (!pixels || pixels->pixelFormat() != sourceFormat)
        return false;
    auto converted = CountedRef<ImageBuffer>::create(pixels->size(), targetFormat);
    ByteLatticeTransform::forLattice(transform.lattice())->transform(*pixels, *converted);
    // The tile is replaced only after the conversion has finished, so an exception before this
    // point leaves the caller's pixels as they were.
    tile = CountedRef<ImageTile>::create(std::move(converted), ImageRenderFlags());
    return true;
}

} // namespace

void convertColorFormat(CountedRef<ImageTile>& tile, const ColorProfile& source, ColorFormat target,
                        const ColorProfile& srgb)
{
    QUILLO_ASSERT(tile && source && srgb, "convertColorFormat needs a tile and both profiles");
    const PixelFormat sourceFormat = tile->getAnyStorageTarget()->internalFormat();
    // Alpha in the source decides the float layout, so a tile with alpha keeps its channel and one
    // without doesn't gain one.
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

    // Profiles are compared by pointer: two separate objects with equal content count as different
    // and go through a transform.
    if (source.get() == targetProfile.get())
        return;
    ColorTransform transform =
        createColorTransform(source, sourceFormat, targetProfile, targetFormat, ColorTransformIntent::relativeColorimetric);
    // Retrying makes sense only when the source wasn't sRGB already; otherwise the same call would
    // be repeated.
    if (!transform && source.get() != srgb.get())
        transform = createColorTransform(srgb, sourceFormat, targetProfile, targetFormat,
                                         ColorTransformIntent::relativeColorimetric);
    if (transform && !transformBytes(tile, *transform, sourceFormat, targetFormat))
        tile = transform->transform(tile);
}

ColorProfile defaultSourceProfile(const ImageLoadSettings& settings, const ColorProfile& srgb)
{
    // An unset function is tested before the call because calling an empty std::function throws. A
    // callback that returns a null profile also falls back to sRGB.
    if (settings.defaultColorProfile)
        if (ColorProfile profile = settings.defaultColorProfile())
            return profile;
    return srgb;
}

} // namespace quillo
