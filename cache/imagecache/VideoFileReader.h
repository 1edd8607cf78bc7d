#pragma once
// Reading a movie for the caches: its size, length and own metadata, and
// one key frame for its thumbnails. The video layer stays in the .cpp file
// (its duration type would clash with the metadata record's).
#include <cstdint>
#include <functional>
#include <string_view>

#include "base/handles/CountedRef.h"
#include "base/image/ImageTile.h"
#include "base/math/Vector.h"
#include "base/metadata/XMPTime.h"
#include "base/metadata/XMPValue.h"
#include "base/storage/IOPriority.h"
#include "base/url/URL.h"

namespace quillo {

class XMPMetadataHandler;

struct VideoFileFacts {
    Vector2i size;
    std::int64_t duration = 0;    // 100-nanosecond ticks; 0 when the file does not say
    std::uint64_t frameCount = 0; // 0 when the file does not say
};

using VideoPropertyCallback = std::function<void(std::string_view key, const XMPValue& value)>;

// Hands each property to an XMP handler, which must outlive the callback.
VideoPropertyCallback intoHandler(XMPMetadataHandler& handler);

// Opens the movie, hands every property of its own metadata to `property`
// and returns its size and length. Throws when the file cannot be opened
// (also when the video libraries are missing).
VideoFileFacts readVideoFile(const URL& url, IOPriority priority, const VideoPropertyCallback& property);

// The length as frames at a frame rate of frameCount x 10^7 / duration
// frames per second, reduced. Throws for a zero (or negative) duration or a
// zero frame count, and for a rate that does not fit.
XMPTime videoLengthAsXMPTime(std::int64_t duration, std::uint64_t frameCount);

// Everything a metadata read takes from a movie as XMP properties: its own
// metadata, then "tiff:ImageWidth", "tiff:ImageLength" and "xmpDM:duration".
// A failing property is logged and skipped; a length without duration or
// frame count is left out. Throws when the file cannot be opened.
void readVideoProperties(const URL& url, IOPriority priority, const VideoPropertyCallback& property);

// The key frame at or before the middle of the movie, in sRGB, or null when
// the movie gives no picture. Never throws: failures are logged.
CountedRef<ImageTile> loadVideoKeyFrame(const URL& url, IOPriority priority);

} // namespace quillo
