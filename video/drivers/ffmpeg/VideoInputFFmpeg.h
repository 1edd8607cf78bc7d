#pragma once
// Opening a video through FFmpeg: the container over the source, the first
// video stream with its decoder; a container without one gives a stream
// that only answers duration, audio and metadata.
#include <memory>

#include "video/VideoStream.h"
#include "video/drivers/ffmpeg/VideoSource.h"

namespace quillo {

// FFmpeg must be loaded on this thread. Throws "Failed to open video input"
// and the like; everything allocated is released then.
CountedRef<VideoInputStream> openVideoStreamFFmpeg(std::unique_ptr<VideoSource> source);

} // namespace quillo
