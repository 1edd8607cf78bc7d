#pragma once
// The wire codec of LocalDateTime for the described-record readers and
// writers (filesystem/MetadataWire.h).
#include <bson/bson.h>
#include <nlohmann/json.hpp>

#include "filesystem/metadata/MetadataWire.h"
#include "librarybase/node/LocalDateTime.h"

namespace quillo {

namespace wire {

// JSON as LocalDateTime::toJson; BSON a document of the same two int64 members.
template <>
struct Codec<LocalDateTime> {
    template <class J>
    static J toJSON(const LocalDateTime& value)
    {
        J out = J::object();
        out["stdTime"] = value.stdTime;
        out["utcOffset"] = value.utcOffset;
        return out;
    }

    template <class J>
    static LocalDateTime fromJSON(const J& json, Place)
    {
        return LocalDateTime::fromJson(json);
    }

    static void appendBSON(bson_t* document, const char* key, const LocalDateTime& value);
    static LocalDateTime fromBSON(const bson_iter_t* element, Place place);
};

} // namespace wire

} // namespace quillo
