#pragma once
// The second per-file metadata record: descriptive fields read from XMP.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <bson/bson.h>
#include <boost/describe.hpp>
#include <nlohmann/json.hpp>

#include "base/metadata/XMPTime.h"
#include "filesystem/metadata/Metadata.h"

namespace quillo {

// XMP document identities, checksums and similar 16-byte values.
using MetadataBytes16 = std::array<std::uint8_t, 16>;

struct VideoDuration {
    static constexpr std::string_view wireName = "VideoDuration";

    std::uint64_t duration = 0;   // 100-nanosecond ticks
    std::uint64_t frameCount = 0; // as XMP gave it

    // frames / framerate seconds in ticks, with the fraction reduced before
    // and after scaling; a zero frame rate numerator gives duration 0.
    static VideoDuration fromXMPTime(const XMPTime& time);

    friend constexpr bool operator==(const VideoDuration&, const VideoDuration&) = default;
};
BOOST_DESCRIBE_STRUCT(VideoDuration, (), (duration, frameCount))

struct MetadataKeyColors {
    static constexpr std::string_view wireName = "MetadataKeyColors";
    using Colors = std::array<WeightedColor, 7>;

    Colors keyColors{};       // whole image
    Colors centerKeyColors{}; // centre
    Colors leftKeyColors{};   // left part
    Colors rightKeyColors{};  // right part

    friend constexpr bool operator==(const MetadataKeyColors&, const MetadataKeyColors&) = default;
};
BOOST_DESCRIBE_STRUCT(MetadataKeyColors, (), (keyColors, centerKeyColors, leftKeyColors, rightKeyColors))

// Field order is the order of the wire forms and of ExtendedMetadataField's
// kinds. Texts made of several values join them with one NUL character; in
// keywords an empty entry (two NULs in a row) separates the user's keywords
// from machine-made ones after it.
struct ExtendedMetadataFields {
    static constexpr std::string_view wireName = "ExtendedMetadataFields";

    float isoRating = 0;
    float exposureTime = 0; // seconds
    float aperture = 0;     // f-number
    float exposureBias = 0;
    float focalLength = 0;   // millimetres
    float focalLength35 = 0; // millimetres for 35 mm film
    float rating = 0;
    VideoDuration duration;
    std::string keywords; // keyword paths with "|" between levels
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

    friend bool operator==(const ExtendedMetadataFields&, const ExtendedMetadataFields&) = default;
};
BOOST_DESCRIBE_STRUCT(ExtendedMetadataFields, (),
                      (isoRating, exposureTime, aperture, exposureBias, focalLength, focalLength35, rating, duration,
                       keywords, label, urgency, make, model, lensModel, keyColors, documentID, originalDocumentID,
                       instanceID, derivedFrom, ingredients, renditionClass, weakChecksum, weakImageID, userFields))

// JSON: an object with all 24 keys in field order; floats with 16
// significant digits, NaN as null (which a reader rejects). Readers throw
// std::runtime_error naming the field and its record type.
void to_json(nlohmann::ordered_json& json, const ExtendedMetadataFields& fields);
void from_json(const nlohmann::ordered_json& json, ExtendedMetadataFields& fields);
void from_json(const nlohmann::json& json, ExtendedMetadataFields& fields);

// BSON: writes the fields into an open document / reads a whole document.
void writeBSON(bson_t* document, const ExtendedMetadataFields& fields);
ExtendedMetadataFields readExtendedMetadataBSON(const bson_t* document);

} // namespace quillo
