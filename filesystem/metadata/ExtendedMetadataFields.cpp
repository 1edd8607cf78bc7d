/*
 * Computes a video's length in ticks from an XMP frame count and frame rate, and passes the
 * extended record's JSON and BSON conversions on to the wire templates.
 */
#include "filesystem/metadata/ExtendedMetadataFields.h"

#include "filesystem/metadata/MetadataWire.h"

namespace quillo {

VideoDuration VideoDuration::fromXMPTime(const XMPTime& time)
{
    const auto frames = static_cast<std::uint64_t>(time.frames);
    if (time.framerate.num == 0)
        return {0, frames};
    // Products wrap rather than overflow: computed on unsigned values.
    XMPRational seconds{static_cast<std::int64_t>(frames * static_cast<std::uint64_t>(time.framerate.denom)),
                        time.framerate.num};
    seconds.reduce();
    // The first reduce keeps this product small. For 300 frames at 30000/1001, 300300/30000
    // becomes 1001/100, then 10010000000/100, which ends as 100100000 ticks or 10.01 seconds.
    seconds.num = static_cast<std::int64_t>(static_cast<std::uint64_t>(seconds.num) * 10'000'000u);
    seconds.reduce();
    // After reduce the denominator is positive (or INT64_MIN), never -1.
    return {static_cast<std::uint64_t>(seconds.num / seconds.denom), frames};
}

void to_json(nlohmann::ordered_json& json, const ExtendedMetadataFields& fields)
{
    json = wire::Codec<ExtendedMetadataFields>::toJSON<nlohmann::ordered_json>(fields);
}

void from_json(const nlohmann::ordered_json& json, ExtendedMetadataFields& fields)
{
    // The assignment comes after the read, so a reader that throws leaves the old record in place.
    fields = wire::readJSON<ExtendedMetadataFields>(json);
}

void from_json(const nlohmann::json& json, ExtendedMetadataFields& fields)
{
    fields = wire::readJSON<ExtendedMetadataFields>(json);
}

void writeBSON(bson_t* document, const ExtendedMetadataFields& fields)
{
    wire::Codec<ExtendedMetadataFields>::writeFields(document, fields);
}

ExtendedMetadataFields readExtendedMetadataBSON(const bson_t* document)
{
    return wire::readBSON<ExtendedMetadataFields>(document);
}

} // namespace quillo
