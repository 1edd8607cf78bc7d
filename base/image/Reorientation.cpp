/*
 * Copies an image into a new buffer while mirroring it or exchanging its axes. reorientImage sizes
 * the destination and picks the movePixels instantiation for the byte count of a pixel; movePixels
 * then walks the source rows and computes where their pixels land. Pixels move whole, so the
 * component type plays no part.
 */
#include "base/image/Reorientation.h"

#include <cstring>

namespace quillo {

namespace {

// dst must already have the exchanged size when bit 4 is set. The constant pixel size lets the
// compiler turn the small copies into plain moves.
template <std::size_t pixel>
void movePixels(const ImageBuffer& src, ImageBuffer& dst, int bits)
{
    const int w = src.width();
    const int h = src.height();
    const bool flipX = (bits & 1) != 0;
    const bool flipY = (bits & 2) != 0;
    const bool swap = (bits & 4) != 0;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = src.getScanline(y).data();
        if (!swap) {
            std::uint8_t* out = dst.getScanline(flipY ? h - 1 - y : y).data();
            if (!flipX) {
                std::memcpy(out, in, std::size_t(w) * pixel);
                continue;
            }
            for (int x = 0; x < w; ++x)
                std::memcpy(out + std::size_t(w - 1 - x) * pixel, in + std::size_t(x) * pixel, pixel);
        } else {
            // Source row y becomes destination column x'.
            const std::size_t column = std::size_t(flipX ? h - 1 - y : y) * pixel;
            // The destination row follows from x, so it is fetched anew for each pixel, and
            // mirroring it uses w, the destination's height. With rotate90CW (bits 5) on a 3x2
            // image, source pixel (0, 0) lands in row 0, column 1.
            for (int x = 0; x < w; ++x)
                std::memcpy(dst.getScanline(flipY ? w - 1 - x : x).data() + column, in + std::size_t(x) * pixel, pixel);
        }
    }
}

} // namespace

CountedRef<ImageBuffer> reorientImage(CountedRef<const ImageBuffer> src, ReorientationMode mode)
{
    const int bits = static_cast<int>(mode) & 7;
    const Vector2i size = (bits & 4) != 0 ? src->size().yx() : src->size();
    auto dst = CountedRef<ImageBuffer>::create(size, src->pixelFormat());
    if (size.x() <= 0 || size.y() <= 0)
        return dst;
    // Compressed formats have pixel size 0 and end in the default case, unless the image was empty
    // and returned above.
    switch (pixelSize(src->pixelFormat())) {
    case 1:
        movePixels<1>(*src, *dst, bits);
        break;
    case 2:
        movePixels<2>(*src, *dst, bits);
        break;
    case 3:
        movePixels<3>(*src, *dst, bits);
        break;
    case 4:
        movePixels<4>(*src, *dst, bits);
        break;
    case 6:
        movePixels<6>(*src, *dst, bits);
        break;
    case 8:
        movePixels<8>(*src, *dst, bits);
        break;
    case 12:
        movePixels<12>(*src, *dst, bits);
        break;
    case 16:
        movePixels<16>(*src, *dst, bits);
        break;
    default:
        QUILLO_UNREACHABLE("Reorienting pixels of an unknown size.");
    }
    return dst;
}

} // namespace quillo
