#pragma once
#include <cstdint>

namespace quillo {

// EXIF orientation codes. A record may also hold 0: no orientation given.
enum class ExifOrientation : std::int32_t {
    normal = 1,
    rot90Flip = 2,
    rot180 = 3,
    rot270Flip = 4,
    flip = 5,
    rot90 = 6,
    rot180Flip = 7,
    rot270 = 8,
};

} // namespace quillo
