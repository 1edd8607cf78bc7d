#pragma once
#include "base/image/Reorientation.h"
#include "base/metadata/ExifOrientation.h"

namespace quillo {

// The reorientation that turns an image stored with this EXIF orientation
// upright; keep for values outside 1-8.
constexpr ReorientationMode toReorientationMode(ExifOrientation orientation)
{
    switch (orientation) {
    case ExifOrientation::rot90Flip: return ReorientationMode::flipX;
    case ExifOrientation::rot180: return ReorientationMode::rotate180;
    case ExifOrientation::rot270Flip: return ReorientationMode::flipY;
    case ExifOrientation::flip: return ReorientationMode::transpose;
    case ExifOrientation::rot90: return ReorientationMode::rotate90CW;
    case ExifOrientation::rot180Flip: return ReorientationMode::transverse;
    case ExifOrientation::rot270: return ReorientationMode::rotate90CCW;
    default: return ReorientationMode::keep;
    }
}

} // namespace quillo
