#pragma once
// Opening videos for reading and creating them for writing. Video support
// is optional: without the FFmpeg libraries every open throws an error that
// names the missing library, and nothing else is affected.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "base/storage/IOPriority.h"
#include "base/url/URL.h"
#include "video/VideoStream.h"

namespace quillo {

// Files larger than this are not read into memory when their storage
// cannot hand out a stream.
inline constexpr std::uint64_t maxInMemoryVideoSize = std::uint64_t(1) << 30;

// Throws "Failed to open file <url>" when nothing is there, FFmpeg's
// loading errors, and "Failed to open video input" and the like for data
// FFmpeg cannot use.
CountedRef<VideoInputStream> openVideoStream(const URL& url, IOPriority priority = {});
// A video held in memory; longer than `limit` bytes is refused.
CountedRef<VideoInputStream> openVideoStreamFromMemory(std::string bytes, std::uint64_t limit = maxInMemoryVideoSize);

struct VideoOutputSettings {
    std::string container;   // FFmpeg's short name ("mp4", "mov"); empty: from the file name
    std::string encoder;     // an encoder's name ("libx264", "mjpeg"); empty: the container's default
    std::string pixelFormat; // FFmpeg's name ("yuvj420p"); empty: the encoder's first
    int width = 0;
    int height = 0;
    int frameRate = 25; // frames per second; the time base is its inverse
    int rotation = 0;   // clockwise degrees to turn the picture for display, stored as a display matrix
    int threads = 0;    // encoder threads; 0 lets FFmpeg choose
    std::map<std::string, std::string> encoderOptions; // private options ("preset", "crf", "qscale")
};

// A new video file written frame by frame; finished when the last
// reference goes.
CountedRef<VideoOutputStream> createVideoOutput(const std::filesystem::path& file,
                                                const VideoOutputSettings& settings);

} // namespace quillo
