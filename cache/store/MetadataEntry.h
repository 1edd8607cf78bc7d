#pragma once
// The row record of the metadata store: the id and the fixed record's
// fields (columns 0 to 9), then the 24 extended fields (10 to 33) taken
// from ExtendedMetadataFields in its order.
#include <cstdint>

#include <boost/describe/class.hpp>

#include "base/math/Vector.h"
#include "filesystem/ULID.h"
#include "filesystem/metadata/ExtendedMetadataFields.h"
#include "filesystem/metadata/Metadata.h"

namespace quillo {

struct MetadataFixedColumns {
    ULID id;
    Vector2i imageSize;
    std::int64_t captureTime = 0; // ticks, UTC
    std::int32_t timeZone = 0;    // see tzOffsetToInt
    std::uint8_t orientation = 1;
    std::uint64_t modifiedTime = 0;
    std::uint64_t fileSize = 0;
    WeightedColor representativeColor;
    std::uint64_t rgbHistogramBits = 0;
    std::uint32_t flags = 0;
};
BOOST_DESCRIBE_STRUCT(MetadataFixedColumns, (),
                      (id, imageSize, captureTime, timeZone, orientation, modifiedTime, fileSize, representativeColor,
                       rgbHistogramBits, flags))

struct MetadataEntry : MetadataFixedColumns, ExtendedMetadataFields {};
BOOST_DESCRIBE_STRUCT(MetadataEntry, (MetadataFixedColumns, ExtendedMetadataFields), ())

} // namespace quillo
