#pragma once
// Where FFmpeg reads a video from: an opened file stream, or the whole file
// in memory; with the I/O callbacks FFmpeg calls.
#include <cstdint>
#include <string>

#include "base/storage/FileStream.h"

namespace quillo {

struct VideoSource {
    std::string data;       // the whole file, in memory mode
    std::uint64_t ptr = 0;  // read position in data
    FileStream stream;      // the opened file, in streaming mode

    VideoSource() = default;
    VideoSource(const VideoSource&) = delete;
    VideoSource& operator=(const VideoSource&) = delete;
    ~VideoSource();

    bool streaming() const { return stream.isOpen(); }
};

// FFmpeg's read and seek callbacks; opaque is the VideoSource. They never
// throw: failures are logged and answered with an error code.
int readVideoStream(void* opaque, std::uint8_t* buffer, int size);
std::int64_t seekVideoStream(void* opaque, std::int64_t offset, int whence);
int readVideoMemory(void* opaque, std::uint8_t* buffer, int size);
std::int64_t seekVideoMemory(void* opaque, std::int64_t offset, int whence);

} // namespace quillo
