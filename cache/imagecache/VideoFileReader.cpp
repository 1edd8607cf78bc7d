/*
 * Reads a movie through a video stream, either for its properties or for one picture. The property
 * path opens the stream, passes on its own metadata, then adds the dimensions and a length
 * expressed as a frame count at an exact fractional rate. The picture path seeks to the middle,
 * decodes a frame and copies it out. An open failure reaches the caller on the property path but
 * becomes a null picture on the other.
 */
#include "cache/imagecache/VideoFileReader.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "base/metadata/XMPMetadataHandler.h"
#include "cache/imagecache/ImageCacheLog.h"
#include "cache/metadataio/MetadataIOLog.h"
#include "core/log/Log.h"
#include "video/VideoIO.h"

namespace quillo {
namespace {

constexpr std::int64_t ticksPerSecond = 10'000'000;

} // namespace

VideoPropertyCallback intoHandler(XMPMetadataHandler& handler)
{
    return [&handler](std::string_view key, const XMPValue& value) {
        // The lazy value refers to `value` by reference, so it must be evaluated before this
        // callback returns.
        auto produce = [&value] { return value; };
        handler.set(key, XMPLazyValue(produce));
    };
}

VideoFileFacts readVideoFile(const URL& url, IOPriority priority, const VideoPropertyCallback& property)
{
    auto stream = openVideoStream(url, priority);
    stream->iterateMetadata(property);
    VideoFileFacts facts;
    // Negative dimensions, and a negative duration below, become 0, which callers read as not
    // known.
    facts.size = Vector2i(std::max(0, stream->width()), std::max(0, stream->height()));
    facts.duration = std::max<std::int64_t>(0, stream->duration());
    facts.frameCount = stream->frameCount();
    return facts;
}

XMPTime videoLengthAsXMPTime(std::int64_t duration, std::uint64_t frameCount)
{
    if (duration <= 0)
        throw std::runtime_error("Video has no duration");
    if (frameCount == 0)
        throw std::runtime_error("Video has no frame rate");
    constexpr auto maxValue = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (frameCount > maxValue)
        throw std::runtime_error("Video frame count is out of range");
    // (frameCount x 10^7) / duration, reduced before multiplying so that
    // only rates that cannot be written overflow.
    auto ticks = static_cast<std::uint64_t>(duration);
    // For 300 frames in 10.01 seconds, ticks is 100,100,000. The first gcd, 100,000, leaves scale
    // 100 and ticks 1001; 300 and 1001 share no factor, so the rate is 30000/1001.
    std::uint64_t scale = ticksPerSecond;
    std::uint64_t common = std::gcd(scale, ticks);
    scale /= common;
    ticks /= common;
    std::uint64_t frames = frameCount;
    common = std::gcd(frames, ticks);
    frames /= common;
    ticks /= common;
    // Dividing the limit tests the product without computing it, so the multiplication below
    // cannot overflow.
    if (frames > maxValue / scale)
        throw std::runtime_error("Video frame rate is out of range");
    return {static_cast<std::int64_t>(frameCount),
            {static_cast<std::int64_t>(frames * scale), static_cast<std::int64_t>(ticks)}};
}

void readVideoProperties(const URL& url, IOPriority priority, const VideoPropertyCallback& property)
{
    // Exceptions stop here, so one property the receiver rejects does not end the stream's
    // iteration over the rest.
    auto forward = [&](std::string_view key, const XMPValue& value) {
        try {
            property(key, value);
        } catch (const std::exception& error) {
            metadataIOLog.error("Failed to handle movie metadata field {}: {}", key, error.what());
        }
    };
    VideoFileFacts facts = readVideoFile(url, priority, forward);
    forward("tiff:ImageWidth", XMPValue::integer(facts.size.x()));
    forward("tiff:ImageLength", XMPValue::integer(facts.size.y()));
    // This guards the length computation, which throws for a zero duration or frame count; forward
    // handles the receiver's own failures.
    try {
        forward("xmpDM:duration", XMPValue(videoLengthAsXMPTime(facts.duration, facts.frameCount)));
    } catch (const std::exception& error) {
        metadataIOLog.diagnostic("No length for '{}': {}", url.toString(), error.what());
    }
}

CountedRef<ImageTile> loadVideoKeyFrame(const URL& url, IOPriority priority)
{
    CountedRef<VideoInputStream> stream;
    try {
        stream = openVideoStream(url, priority);
    } catch (const std::exception& error) {
        imageCacheLog.error("Failed to open video stream '{}': {}", url.toString(), error.what());
        return {};
    }
    try {
        stream->quickSeek(stream->duration() / 2);
    } catch (const std::exception& error) {
        imageCacheLog.warn("Video key image seek failed: {}", error.what());
        // Falls back to the start of the movie. If that fails as well, the stream is read from
        // wherever it stands, since a picture from another position still serves.
        try {
            stream->quickSeek(0);
        } catch (const std::exception&) {
        }
    }
    try {
        stream->readFrame();
        const CountedRef<ImageBuffer>& buffer = stream->frameBuffer();
        if (!buffer) {
            imageCacheLog.debug("Video has null framebuffer (videoTrack={})", stream->hasVideoTrack());
            return {};
        }
        // The buffer belongs to the stream's decoder: copy it before the stream goes.
        auto view = CountedRef<ImageTile>::create(buffer, ImageRenderFlags{});
        auto frame = view->createTile(view->size());
        frame->copyFrom(view, Vector2i(0, 0), Vector2i(0, 0), view->size());
        return frame;
    } catch (const std::exception& error) {
        imageCacheLog.warn("Failed to decode preview video frame: {}", error.what());
        return {};
    }
}

} // namespace quillo
