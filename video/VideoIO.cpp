/*
 * Opens videos from storage or memory and creates output files, loading the FFmpeg libraries
 * before handing over to the driver. Both input routes fill a VideoSource, with either an open
 * stream or the complete bytes; size limits apply only to the bytes.
 */
#include "video/VideoIO.h"

#include <stdexcept>

#include "base/storage/Storage.h"
#include "core/log/Log.h"
#include "video/drivers/ffmpeg/FFmpegLoader.h"
#include "video/drivers/ffmpeg/VideoInputFFmpeg.h"
#include "video/drivers/ffmpeg/VideoOutputFFmpeg.h"

namespace quillo {

namespace {

const LogChannel logger("nurvel.video.videoio");

std::runtime_error tooLarge() { return std::runtime_error("Video file is too large to read into memory"); }

} // namespace

CountedRef<VideoInputStream> openVideoStream(const URL& url, IOPriority priority)
{
    logger.debug("Open video stream: {}", url.toString());
    try {
        const auto node = lookupFileNode(url);
        if (!node)
            throw std::runtime_error("Failed to open file " + url.toString());
        // Loading comes after the lookup, so a missing file is reported as such even where FFmpeg
        // is absent.
        loadFFmpeg();
        auto source = std::make_unique<VideoSource>();
        source->stream = node.open(FileMode::read, priority);
        if (!source->stream.isOpen()) {
            // Storage that cannot hand out a stream: the whole file, within limits.
            if (node.size() > maxInMemoryVideoSize)
                throw tooLarge();
            // The size is checked again after reading because the storage may return more bytes
            // than the node stated.
            source->data = node.readBinary(priority);
            if (source->data.size() > maxInMemoryVideoSize)
                throw tooLarge();
        }
        auto stream = openVideoStreamFFmpeg(std::move(source));
        logger.debug("Open video stream done: {}", url.toString());
        return stream;
    } catch (const std::exception& error) {
        // Logged and rethrown with a bare throw, so callers get the original exception type and
        // message.
        logger.debug("Open video stream failed: {}: {}", url.toString(), error.what());
        throw;
    }
}

CountedRef<VideoInputStream> openVideoStreamFromMemory(std::string bytes, std::uint64_t limit)
{
    // Exactly limit bytes are still accepted.
    if (bytes.size() > limit)
        throw tooLarge();
    loadFFmpeg();
    auto source = std::make_unique<VideoSource>();
    source->data = std::move(bytes);
    return openVideoStreamFFmpeg(std::move(source));
}

CountedRef<VideoOutputStream> createVideoOutput(const std::filesystem::path& file, const VideoOutputSettings& settings)
{
    loadFFmpeg();
    return createVideoOutputFFmpeg(file, settings);
}

} // namespace quillo
