#pragma once
// FFmpeg's metadata entries (container and stream dictionaries) as XMP
// properties. Entries the mapping does not know are dropped.
#include <optional>
#include <string>
#include <string_view>

#include "base/metadata/XMPValue.h"
#include "video/VideoStream.h"

struct AVDictionary;

namespace quillo {

// Walks every entry; an entry whose value cannot be converted is logged
// and skipped.
void iterateVideoMetadata(const AVDictionary* metadata, const VideoMetadataCallback& callback);

// The XMP key of an entry with its value in `value`, or empty (value unset)
// for an unknown key. Throws when the value cannot be converted.
std::string parseVideoMetadataField(std::string_view key, std::string_view text, XMPValue& value);

// The EXIF orientation of a clockwise display rotation in whole degrees,
// rounded to the nearest quarter turn; any angle, negative ones included.
std::int64_t orientationFromRotation(std::int64_t degrees);

} // namespace quillo
