#pragma once
// The DCT scale and the decoded region of a JPEG load. libjpeg scales by
// num/8 for num from 1 to 16.
#include <optional>

#include "base/math/Rect.h"
#include "base/math/Vector.h"

namespace quillo {

struct JPEGScale {
    int num = 8;
    int denom = 8;

    // ceil(dimension * num / denom) per axis.
    Vector2i apply(Vector2i size) const;
    bool operator==(const JPEGScale&) const = default;
};

// The factors in the order they are tried: 16/8 down to 1/8.
inline constexpr int jpegScaleCount = 16;
JPEGScale jpegScaleAt(int index);

// The smallest listed scale whose size covers the target on both axes; a
// component of 0 or below leaves its axis free, and of two factors giving
// the same size the later wins. A target larger than the picture keeps 8/8.
JPEGScale chooseJPEGScale(Vector2i size, Vector2i target);

// The region to decode for a crop of the full-size picture, in scaled
// pixels: the scaled request widened outwards to multiples of the block
// width (the MCU width at that scale) on both axes, cut at the picture's
// edge; an empty request inside the picture gets the block it lies in.
// nullopt when the request lies outside the picture.
std::optional<Recti> jpegCropRegion(const Recti& crop, JPEGScale scale, int mcuWidth, Vector2i scaledSize);

} // namespace quillo
