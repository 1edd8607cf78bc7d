/*
 * Converts tiles between sRGB and the working form by choosing profiles and a target format from
 * the source's alpha, then running one perceptual transform in convert. The source's own storage
 * format decides how its pixels are read.
 */
#include "base/image/colour/WorkingColourSpace.h"

#include <stdexcept>

#include "base/image/colour/ColorTransform.h"

namespace quillo {

namespace {

// The target format comes before the source format; both have the same type, so swapped arguments
// would still compile.
CountedRef<ImageTile> convert(const CountedRef<ImageTile>& source, const ColorProfile& from, const ColorProfile& to,
    PixelFormat targetFormat, PixelFormat sourceFormat, unsigned threads)
{
    const ColorTransform transform
        = createColorTransform(from, sourceFormat, to, targetFormat, ColorTransformIntent::perceptual);
    if (!transform)
        throw std::runtime_error(colorTransformFailedMessage);
    return transform->transform(source, threads);
}

} // namespace

CountedRef<ImageTile> imageSRGBToNormal(const CountedRef<ImageTile>& source, unsigned threads)
{
    const PixelFormat format = source->getAnyStorageTarget()->internalFormat();
    if (hasAlpha(format))
        return convert(
            source, createSRGBProfile(), createRazezozRGBPremultipliedProfile(), PixelFormat::bgra64f, format, threads);
    return convert(source, createSRGBProfile(), createRazezozRGBProfile(), PixelFormat::bgr48f, format, threads);
}

CountedRef<ImageTile> imageNormalToSRGB(const CountedRef<ImageTile>& source, unsigned threads)
{
    const PixelFormat format = source->getAnyStorageTarget()->internalFormat();
    // Alpha affects only the target format here; the premultiplied profile is used for bgr48f
    // tiles as well.
    return convert(source, createRazezozRGBPremultipliedProfile(), createSRGBProfile(),
        hasAlpha(format) ? PixelFormat::bgra32u : PixelFormat::bgr24u, format, threads);
}

} // namespace quillo
