#pragma once
// Turning an image upright: mirrors and a transposition by a three-bit mode.
#include <cstdint>

#include "base/handles/CountedRef.h"
#include "base/image/ImageBuffer.h"

namespace quillo {

// Bit 1 mirrors the columns, bit 2 the rows, bit 4 exchanges the axes; the
// exchange comes first and the mirrors act on its result.
enum class ReorientationMode : std::int32_t {
    keep = 0,
    flipX = 1,
    flipY = 2,
    swapXY = 4,
    rotate90CW = 5,
    rotate180 = 3,
    rotate90CCW = 6,
    transpose = 4,
    transverse = 7,
};

// A new buffer with the pixels of src moved as raw bytes; width and height
// exchange when the swap bit is set. Only the three low bits count.
CountedRef<ImageBuffer> reorientImage(CountedRef<const ImageBuffer> src, ReorientationMode mode);

} // namespace quillo
