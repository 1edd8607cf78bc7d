/*
 * Turns a raw EXIF orientation number into a mode whose bit of value 4 tells whether width and
 * height trade places.
 */
#include "library/export/ExportOrientation.h"

#include "base/metadata/ExifReorientation.h"

namespace quillo {

ReorientationMode exportReorientation(std::int64_t exifOrientation)
{
    if (exifOrientation < 1 || exifOrientation > 8)
        return ReorientationMode::keep;
    return toReorientationMode(static_cast<ExifOrientation>(exifOrientation));
}

bool swapsAxes(ReorientationMode mode) { return (static_cast<std::int32_t>(mode) & 4) != 0; }

} // namespace quillo
