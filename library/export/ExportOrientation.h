#pragma once
// The reorientation of an export from the source's EXIF orientation value,
// kept apart from the node headers (see ExportRecords.h).
#include <cstdint>

namespace quillo {

enum class ReorientationMode : std::int32_t;

// keep for values outside 1-8.
ReorientationMode exportReorientation(std::int64_t exifOrientation);
// Whether the mode exchanges width and height.
bool swapsAxes(ReorientationMode mode);

} // namespace quillo
