/*
 * Chooses the eighth-step scale for a decode and turns a full-size crop into a region of the
 * scaled picture. Sizes and far edges round up while near edges round down, so rounding does not
 * lose a requested pixel.
 */
#include "imageio/jpeg/JPEGScaling.h"

#include <algorithm>
#include <cstdint>

namespace quillo {

namespace {

int scaleUp(int value, JPEGScale scale)
{
    return static_cast<int>((std::int64_t(value) * scale.num + scale.denom - 1) / scale.denom);
}

int scaleDown(int value, JPEGScale scale)
{
    return static_cast<int>(std::int64_t(value) * scale.num / scale.denom);
}

} // namespace

Vector2i JPEGScale::apply(Vector2i size) const
{
    return {scaleUp(size.x(), *this), scaleUp(size.y(), *this)};
}

JPEGScale jpegScaleAt(int index)
{
    return {jpegScaleCount - index, 8};
}

JPEGScale chooseJPEGScale(Vector2i size, Vector2i target)
{
    Vector2i best = size;
    JPEGScale chosen;
    for (int i = 0; i < jpegScaleCount; ++i) {
        const JPEGScale scale = jpegScaleAt(i);
        const Vector2i scaled = scale.apply(size);
        // Starting from the full size keeps enlarging factors out. For 1000 x 800 and a target of
        // 300 x 200, 3/8 gives 375 x 300 and wins; 2/8 gives 250 x 200, too narrow.
        if (scaled.x() >= target.x() && scaled.y() >= target.y() && scaled.x() <= best.x() && scaled.y() <= best.y()) {
            best = scaled;
            chosen = scale;
        }
    }
    return chosen;
}

std::optional<Recti> jpegCropRegion(const Recti& crop, JPEGScale scale, int mcuWidth, Vector2i scaledSize)
{
    const int block = std::max(1, scaleUp(mcuWidth, scale));
    // The request in scaled pixels, cut to the picture.
    const int x0 = std::max(0, scaleDown(crop.xmin(), scale));
    const int y0 = std::max(0, scaleDown(crop.ymin(), scale));
    const int x1 = std::min(scaledSize.x(), scaleUp(crop.xmax(), scale));
    const int y1 = std::min(scaledSize.y(), scaleUp(crop.ymax(), scale));
    if (x0 >= scaledSize.x() || y0 >= scaledSize.y() || x0 > x1 || y0 > y1)
        return std::nullopt;
    // With an MCU of 16 at 3/8 the block is 6. A crop from x 10 to 20 scales to 3 to 8 and widens
    // to 0 to 12.
    const auto up = [block](int v) { return static_cast<int>((std::int64_t(v) + block - 1) / block * block); };
    const int x = x0 - x0 % block;
    const int y = y0 - y0 % block;
    const int w = std::min(up(x1) - x, scaledSize.x() - x);
    const int h = std::min(up(y1) - y, scaledSize.y() - y);
    // An empty request on a block boundary covers no block.
    if (w <= 0 || h <= 0)
        return std::nullopt;
    return Recti{{x, y}, {x + w, y + h}};
}

} // namespace quillo
