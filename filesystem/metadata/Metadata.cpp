/*
 * Packs colours into bytes, decides whether a record holds anything, and lets a sidecar's record
 * override a file's own. The JSON, BSON and hash functions pass the whole record to the wire
 * templates.
 */
#include "filesystem/metadata/Metadata.h"

#include <cmath>

#include "filesystem/metadata/MetadataWire.h"

namespace quillo {

namespace {

std::uint8_t toByte(float fraction)
{
    if (!(fraction > 0.0f)) // also NaN
        return 0;
    if (fraction >= 1.0f)
        return 255;
    // A fraction of 0.5 gives 127.5, which rounds to 128 and reads back as about 0.502. The tests
    // above keep infinities away from lround.
    return static_cast<std::uint8_t>(std::lround(fraction * 255.0f));
}

} // namespace

WeightedColor::WeightedColor(float red, float green, float blue, float weight)
    : m_rgbw{toByte(red), toByte(green), toByte(blue), toByte(weight)}
{
}

Vector4f WeightedColor::rgbw() const
{
    return {m_rgbw[0] / 255.0f, m_rgbw[1] / 255.0f, m_rgbw[2] / 255.0f, m_rgbw[3] / 255.0f};
}

bool Metadata::empty() const
{
    return imageSize.isZero() && fileSize == 0 && modifiedStdTime == 0 && flags == MetadataFlags::none;
}

void mergeXMPMetadata(Metadata& file, const Metadata& sidecar)
{
    // A new Metadata starts as normal, not 0, so a sidecar without an orientation must carry an
    // explicit 0 or its normal would replace the file's value.
    if (sidecar.orientation != ExifOrientation{0})
        file.orientation = sidecar.orientation;
    // Tick 0 stands for no capture time. A fallback is merely the sidecar's modification time and
    // must not displace the file's capture time.
    if (sidecar.captureTime.stdTime() != 0 && !hasFlag(sidecar.flags, MetadataFlags::captureTimeFallback))
        file.captureTime = sidecar.captureTime;
}

void to_json(nlohmann::ordered_json& json, const Metadata& metadata)
{
    json = wire::Codec<Metadata>::toJSON<nlohmann::ordered_json>(metadata);
}

void from_json(const nlohmann::ordered_json& json, Metadata& metadata) { metadata = wire::readJSON<Metadata>(json); }

void from_json(const nlohmann::json& json, Metadata& metadata) { metadata = wire::readJSON<Metadata>(json); }

void writeBSON(bson_t* document, const Metadata& metadata) { wire::Codec<Metadata>::writeFields(document, metadata); }

Metadata readMetadataBSON(const bson_t* document) { return wire::readBSON<Metadata>(document); }

} // namespace quillo

std::size_t std::hash<quillo::Metadata>::operator()(const quillo::Metadata& metadata) const noexcept
{
    return quillo::wire::hashValue(metadata);
}
