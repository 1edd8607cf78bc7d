/*
 * Builds one colour table for the process on first request and converts whole pixel buffers
 * through it. A caller gets the table from shared(), must allow for null, and then calls convert,
 * which leaves its input alone and returns a new buffer.
 */
#include "cache/imagecache/ThumbnailColours.h"

#include <mutex>

#include "base/image/colour/ColorProfile.h"
#include "base/image/colour/ColorTransform.h"
#include "cache/imagecache/ImageCacheLog.h"
#include "core/Assert.h"
#include "core/log/Log.h"
#include "imageio/colour/ByteLatticeTransform.h"

namespace quillo {

const ThumbnailColours* ThumbnailColours::shared()
{
    static std::once_flag once;
    static std::unique_ptr<ThumbnailColours> made;
    std::call_once(once, [] {
        try {
            auto transform = createColorTransform(createSRGBProfile(), PixelFormat::bgr24u, createAdobeRGBProfile(),
                                                  PixelFormat::bgr24u, ColorTransformIntent::perceptual);
            if (!transform)
                throw std::runtime_error("no colour transform to Adobe RGB");
            // The constructor is private, which rules out std::make_unique here.
            made.reset(new ThumbnailColours(std::make_shared<const ByteLatticeTransform>(transform->lattice())));
        } catch (const std::exception& error) {
            // Catching inside the callable lets call_once count the attempt as done. A failure is
            // thus logged once and not retried, and later calls return null too.
            imageCacheLog.warn("Thumbnail colours are converted pixel by pixel: {}", error.what());
        }
    });
    return made.get();
}

CountedRef<ImageBuffer> ThumbnailColours::convert(const ImageBuffer& pixels) const
{
    QUILLO_ASSERT(pixels.pixelFormat() == PixelFormat::bgr24u, "Thumbnail colours take bgr24u pixels");
    auto converted = CountedRef<ImageBuffer>::create(pixels.size(), PixelFormat::bgr24u);
    m_transform->transform(pixels, *converted);
    return converted;
}

} // namespace quillo
