#pragma once
// How the metadata store keeps a capture time's UTC offset in 32 bits:
// whole minutes, with offsets under a quarter hour stored as 0 and the
// small values -14..14 read as whole hours.
#include <cstdint>

#include "filesystem/metadata/MetadataTime.h"

namespace quillo {

// offsetSeconds east of UTC, clamped to ±24 hours.
std::int32_t tzOffsetToInt(std::int64_t offsetSeconds);
// The offset in seconds a stored value stands for.
std::int64_t intToTZOffset(std::int32_t value);
// The instant in UTC for a zero offset, else in a fixed-offset zone; an
// offset a zone cannot carry (a day or more) gives UTC.
ZonedTime createTimeZone(std::int64_t stdTime, std::int64_t offsetSeconds);

} // namespace quillo
