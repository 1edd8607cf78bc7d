#pragma once
// The reorientation of an export from the source's EXIF orientation value.
#include <cstdint>

#include "base/image/Reorientation.h"

namespace quillo {

// keep for values outside 1-8.
ReorientationMode exportReorientation(std::int64_t exifOrientation);
// Whether the mode exchanges width and height.
bool swapsAxes(ReorientationMode mode);

} // namespace quillo
