/*
 * Serves FFmpeg's custom I/O from a file stream or from a memory block, with a read and a seek
 * function for each. All four get the source as an opaque pointer and share its read position: the
 * stream's own, or `ptr` for memory. Seeks go through one helper that turns an origin and offset
 * into an absolute position.
 */
#include "video/drivers/ffmpeg/VideoSource.h"

#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "video/drivers/ffmpeg/FFmpegLibrary.h"

namespace quillo {

namespace {

const LogChannel logger("nurvel.video.drivers.ffmpeg");

// The position `whence` and `offset` name, or -1 when there is none.
std::int64_t target(std::int64_t offset, int whence, std::int64_t current, std::int64_t size)
{
    // With size 100, SEEK_END and offset -10 give 90. An offset reaching before the start gives a
    // negative result, which the callers treat like an unknown origin.
    switch (whence) {
    case SEEK_SET: return offset;
    case SEEK_CUR: return current + offset;
    case SEEK_END: return size + offset;
    default: return -1;
    }
}

} // namespace

VideoSource::~VideoSource()
{
    // Destructors are noexcept by default, so an exception from closing would terminate the
    // program.
    try {
        stream.close();
    } catch (const std::exception& error) {
        logger.failure(LogLevel::warn, "Failed to close video file", error);
    }
}

int readVideoStream(void* opaque, std::uint8_t* buffer, int size)
{
    auto& source = *static_cast<VideoSource*>(opaque);
    try {
        const auto left = source.stream.leastSize();
        // FFmpeg expects AVERROR_EOF at the end, not a count of 0.
        if (left == 0)
            return AVERROR_EOF;
        // Capped at what is left, so a request for 4096 bytes with 100 remaining reads 100. A
        // negative size counts as 0 instead of turning into a huge unsigned number.
        const auto count = std::size_t(std::min<std::uint64_t>(std::uint64_t(std::max(size, 0)), left));
        source.stream.readExactly({reinterpret_cast<std::byte*>(buffer), count});
        return int(count);
    } catch (const std::exception& error) {
        // An exception must not pass through FFmpeg's C code, so it becomes an error code here.
        logger.failure(LogLevel::error, "Failed to read from video file", error);
        return AVERROR(EIO);
    }
}

std::int64_t seekVideoStream(void* opaque, std::int64_t offset, int whence)
{
    auto& source = *static_cast<VideoSource*>(opaque);
    try {
        const auto size = std::int64_t(source.stream.size());
        // AVSEEK_SIZE is a question, not a move: the size is returned and the position stays.
        if (whence & AVSEEK_SIZE)
            return size;
        // AVSEEK_FORCE is only a hint added to the origin, and is masked off so that the switch
        // still recognises it.
        const auto position = target(offset, whence & ~AVSEEK_FORCE, std::int64_t(source.stream.tell()), size);
        if (position < 0)
            return AVERROR(EINVAL);
        source.stream.seek(std::uint64_t(position));
        return position;
    } catch (const std::exception& error) {
        logger.failure(LogLevel::error, "Failed to seek in video file", error);
        return AVERROR(EIO);
    }
}

int readVideoMemory(void* opaque, std::uint8_t* buffer, int size)
{
    auto& source = *static_cast<VideoSource*>(opaque);
    // Has to come before the subtraction below: a seek can leave `ptr` beyond the end, and the
    // unsigned difference would wrap to a huge count.
    if (source.ptr >= source.data.size())
        return AVERROR_EOF;
    const auto count = std::size_t(std::min<std::uint64_t>(std::uint64_t(std::max(size, 0)), source.data.size() - source.ptr));
    std::memcpy(buffer, source.data.data() + source.ptr, count);
    source.ptr += count;
    return int(count);
}

std::int64_t seekVideoMemory(void* opaque, std::int64_t offset, int whence)
{
    auto& source = *static_cast<VideoSource*>(opaque);
    const auto size = std::int64_t(source.data.size());
    if (whence & AVSEEK_SIZE)
        return size;
    const auto position = target(offset, whence & ~AVSEEK_FORCE, std::int64_t(source.ptr), size);
    // Refused before `ptr` is touched, so a failed seek keeps the old position.
    if (position < 0)
        return AVERROR(EINVAL);
    // A position at or past the end reads as the end of the file.
    source.ptr = std::uint64_t(position);
    return position;
}

} // namespace quillo
