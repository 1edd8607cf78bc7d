#pragma once
// The fixed per-file metadata record and its JSON and BSON forms.
#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include <bson/bson.h>
#include <boost/describe.hpp>
#include <nlohmann/json.hpp>

#include "base/math/RGBColor.h"
#include "base/math/Vector.h"
#include "base/metadata/ExifOrientation.h"
#include "filesystem/metadata/MetadataTime.h"

namespace quillo {

enum class MetadataFlags : std::uint32_t {
    none = 0,
    inaccessible = 1,        // the file did not exist when the record was made
    haveKeyColors = 2,       // the extended field keyColors is known
    captureTimeFallback = 4, // captureTime holds the modification time
    haveAIKeywords = 8,      // keywords carry machine-made entries after the user's
};

constexpr MetadataFlags operator|(MetadataFlags a, MetadataFlags b)
{
    return static_cast<MetadataFlags>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr MetadataFlags operator&(MetadataFlags a, MetadataFlags b)
{
    return static_cast<MetadataFlags>(static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b));
}
constexpr MetadataFlags operator~(MetadataFlags a) { return static_cast<MetadataFlags>(~static_cast<std::uint32_t>(a)); }
constexpr MetadataFlags& operator|=(MetadataFlags& a, MetadataFlags b) { return a = a | b; }
constexpr MetadataFlags& operator&=(MetadataFlags& a, MetadataFlags b) { return a = a & b; }
constexpr bool hasFlag(MetadataFlags set, MetadataFlags flag) { return (set & flag) == flag && flag != MetadataFlags::none; }

// A colour with a weight, each component an 8-bit fraction of 0 to 1.
struct WeightedColor {
    static constexpr std::string_view wireName = "WeightedColor";

    std::array<std::uint8_t, 4> m_rgbw{}; // red, green, blue, weight

    constexpr WeightedColor() = default;
    // Components are clamped to 0..1 and rounded to the nearest 1/255.
    WeightedColor(float red, float green, float blue, float weight);

    Vector4f rgbw() const;
    // The colour with its weight as alpha.
    RGBColor color() const { return RGBColor(rgbw()); }
    Vector3f rgb() const { return rgbw().xyz(); }
    float weight() const { return rgbw().w(); }

    friend constexpr bool operator==(const WeightedColor&, const WeightedColor&) = default;
};
BOOST_DESCRIBE_STRUCT(WeightedColor, (), (m_rgbw))

struct Metadata {
    static constexpr std::string_view wireName = "Metadata";

    ExifOrientation orientation = ExifOrientation::normal; // 0: none given
    MetadataFlags flags = MetadataFlags::none;
    Vector2i imageSize;         // width, height
    std::uint64_t fileSize = 0; // bytes
    ZonedTime captureTime;
    std::int64_t modifiedStdTime = 0; // ticks, UTC
    std::uint64_t rgbHistogramBits = 0;
    WeightedColor representativeColor;

    // Orientation normal, everything else zero, capture time tick 0 in UTC.
    static Metadata createEmpty() { return {}; }

    // No metadata known: no size, no modification time and no flag.
    // Orientation, capture time, histogram and colour are not looked at.
    bool empty() const;

    ZonedTime modifiedTime() const { return ZonedTime::utc(modifiedStdTime); }
    // Keeps the instant; the zone is dropped.
    void setModifiedTime(const ZonedTime& time) { modifiedStdTime = time.stdTime(); }

    // Capture times compare by instant, whatever their zones.
    friend bool operator==(const Metadata&, const Metadata&) = default;
};
BOOST_DESCRIBE_STRUCT(Metadata, (), (orientation, flags, imageSize, fileSize, captureTime, modifiedStdTime,
                                     rgbHistogramBits, representativeColor))

// Lays the record of a file's XMP sidecar over the file's own: a given
// orientation and a real (not fallback) capture time replace the file's.
void mergeXMPMetadata(Metadata& file, const Metadata& sidecar);

// JSON: an object with every field in declaration order. Readers throw
// std::runtime_error naming the field for a missing key, a wrong type, an
// integer out of range or an array of the wrong size.
void to_json(nlohmann::ordered_json& json, const Metadata& metadata);
void from_json(const nlohmann::ordered_json& json, Metadata& metadata);
void from_json(const nlohmann::json& json, Metadata& metadata);

// BSON: writes the fields into an open document / reads a whole document.
void writeBSON(bson_t* document, const Metadata& metadata);
Metadata readMetadataBSON(const bson_t* document);

} // namespace quillo

template <>
struct std::hash<quillo::Metadata> {
    std::size_t operator()(const quillo::Metadata& metadata) const noexcept;
};
