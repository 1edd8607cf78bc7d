#include "cache/imagecache/ThumbnailColours.h"

#include <cstring>
#include <mutex>

#include "base/image/colour/ColorProfile.h"
#include "base/image/colour/ColorTransform.h"
#include "cache/imagecache/ImageCacheLog.h"
#include "core/Assert.h"
#include "core/log/Log.h"

namespace quillo {
namespace {

constexpr int tableSide = 4096; // 4096 x 4096 pixels: every 24-bit colour once

} // namespace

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
            auto colours = CountedRef<ImageBuffer>::create(Vector2i(tableSide, tableSide), PixelFormat::bgr24u);
            for (int y = 0; y < tableSide; ++y) {
                auto row = colours->getScanline(y);
                for (int x = 0; x < tableSide; ++x) {
                    const std::uint32_t colour = std::uint32_t(y) * tableSide + std::uint32_t(x);
                    row[3 * x] = static_cast<std::uint8_t>(colour >> 16);
                    row[3 * x + 1] = static_cast<std::uint8_t>(colour >> 8);
                    row[3 * x + 2] = static_cast<std::uint8_t>(colour);
                }
            }
            made.reset(new ThumbnailColours(transform->transform(*colours)));
        } catch (const std::exception& error) {
            imageCacheLog.warn("Thumbnail colours are converted pixel by pixel: {}", error.what());
        }
    });
    return made.get();
}

CountedRef<ImageBuffer> ThumbnailColours::convert(const ImageBuffer& pixels) const
{
    QUILLO_ASSERT(pixels.pixelFormat() == PixelFormat::bgr24u, "Thumbnail colours take bgr24u pixels");
    auto converted = CountedRef<ImageBuffer>::create(pixels.size(), PixelFormat::bgr24u);
    const std::span<const std::uint8_t> table = m_table->data();
    const auto tableStride = static_cast<std::size_t>(m_table->stride()[0]);
    const auto entryOf = [&](const std::uint8_t* pixel) {
        const std::size_t colour = std::size_t(pixel[0]) << 16 | std::size_t(pixel[1]) << 8 | pixel[2];
        return table.data() + (colour / tableSide) * tableStride + (colour % tableSide) * 3;
    };
    // Entries a few pixels ahead are fetched early: the table is far larger than the caches.
    constexpr int ahead = 16;
    for (int y = 0; y < pixels.height(); ++y) {
        const auto in = pixels.getScanline(y);
        auto out = converted->getScanline(y);
        const int width = pixels.width();
        for (int x = 0; x < width; ++x) {
            if (x + ahead < width)
                __builtin_prefetch(entryOf(&in[3 * (x + ahead)]));
            std::memcpy(&out[3 * x], entryOf(&in[3 * x]), 3);
        }
    }
    return converted;
}

} // namespace quillo
