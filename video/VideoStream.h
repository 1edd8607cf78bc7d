#pragma once
// Reading and writing videos. Durations are signed counts of 100 ns units.
// Frame numbers lie on a fixed grid of 16 ms, whatever the video's own
// frame rate. A stream is used and released on the thread that made it.
#include <cstdint>
#include <functional>
#include <string_view>

#include "base/handles/CountedRef.h"
#include "base/image/ImageBuffer.h"
#include "base/metadata/XMPValue.h"

namespace quillo {

using VideoTime = std::int64_t;

inline constexpr VideoTime videoFrameGrid = 160'000; // 16 ms
inline constexpr std::uint64_t videoTimeToIndex(VideoTime time) { return std::uint64_t(time / videoFrameGrid); }
inline constexpr VideoTime videoIndexToTime(std::uint64_t index) { return VideoTime(index) * videoFrameGrid; }

// Receives one XMP property (key and value) of a video's metadata.
using VideoMetadataCallback = std::function<void(std::string_view key, const XMPValue& value)>;

class VideoInputStream {
public:
    virtual ~VideoInputStream() = default;

    // The container's duration, else the video stream's; 0 when neither is known.
    virtual VideoTime duration() const = 0;
    // Frames the container states for the video stream; 0 when it does not say.
    virtual std::uint64_t frameCount() const = 0;
    virtual bool playing() const = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // bgr24u or bgra32u; invalid for a stream without pictures.
    virtual PixelFormat pixelFormat() const = 0;
    virtual VideoTime timeKey() const = 0;
    virtual std::uint64_t frameIndex() const = 0;
    virtual bool hasAudioTrack() const = 0;
    virtual bool hasVideoTrack() const = 0;
    // The last converted picture; the stream overwrites it with every frame.
    // Empty for a file without a decodable video stream.
    virtual const CountedRef<ImageBuffer>& frameBuffer() const = 0;
    // The metadata as XMP properties: the video stream's orientation and
    // dictionary, then the container's.
    virtual void iterateMetadata(const VideoMetadataCallback& callback) const = 0;
    // Seeks to any frame; throws "Failed to seek".
    virtual void seekToFrame(std::uint64_t frameIndex) = 0;
    virtual void seek(VideoTime time) = 0;
    // Seeks to a key frame only.
    virtual void quickSeekToFrame(std::uint64_t frameIndex) = 0;
    virtual void quickSeek(VideoTime time) = 0;
    // The duration of the last decoded frame; 0 when unknown.
    virtual VideoTime frameDuration() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // Decodes the next frame and converts it into the frame buffer; at the
    // end of the input the buffer keeps the last picture.
    virtual void readFrame() = 0;
    // Decodes the next frame; false at the end of the input.
    virtual bool advanceFrame() = 0;
    // Converts the last decoded frame into the frame buffer.
    virtual void decodeFrame() = 0;
};

class VideoOutputStream {
public:
    virtual ~VideoOutputStream() = default;

    virtual std::uint64_t frameCount() const = 0;
    virtual VideoTime duration() const = 0;
    // The filler draws the next picture into the bgr24u buffer it receives.
    virtual void writeFrame(const std::function<void(const CountedRef<ImageBuffer>&)>& filler) = 0;
};

} // namespace quillo
