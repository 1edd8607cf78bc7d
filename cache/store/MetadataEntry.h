#pragma once
// The row record of the metadata store: the fixed record's fields (1 to 9)
// and the 24 extended fields (10 to 33), in column order.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "base/math/Vector.h"
#include "filesystem/ULID.h"
#include "filesystem/metadata/ExtendedMetadataFields.h"
#include "filesystem/metadata/Metadata.h"

namespace quillo {

struct MetadataEntry {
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

    float isoRating = 0;
    float exposureTime = 0;
    float aperture = 0;
    float exposureBias = 0;
    float focalLength = 0;
    float focalLength35 = 0;
    float rating = 0;
    VideoDuration duration;
    std::string keywords;
    std::string label;
    std::int32_t urgency = 0;
    std::string make;
    std::string model;
    std::string lensModel;
    MetadataKeyColors keyColors;
    MetadataBytes16 documentID{};
    MetadataBytes16 originalDocumentID{};
    MetadataBytes16 instanceID{};
    MetadataBytes16 derivedFrom{};
    std::vector<MetadataBytes16> ingredients;
    std::string renditionClass;
    MetadataBytes16 weakChecksum{};
    std::uint32_t weakImageID = 0;
    std::string userFields;
};
BOOST_DESCRIBE_STRUCT(MetadataEntry, (),
                      (id, imageSize, captureTime, timeZone, orientation, modifiedTime, fileSize, representativeColor,
                       rgbHistogramBits, flags, isoRating, exposureTime, aperture, exposureBias, focalLength,
                       focalLength35, rating, duration, keywords, label, urgency, make, model, lensModel, keyColors,
                       documentID, originalDocumentID, instanceID, derivedFrom, ingredients, renditionClass,
                       weakChecksum, weakImageID, userFields))

} // namespace quillo
