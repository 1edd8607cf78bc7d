#pragma once
// Writing a video file through FFmpeg: one video stream, frames drawn in
// BGR and converted to the encoder's format.
#include <filesystem>

#include "video/VideoIO.h"

namespace quillo {

// FFmpeg must be loaded on this thread.
CountedRef<VideoOutputStream> createVideoOutputFFmpeg(const std::filesystem::path& file,
                                                      const VideoOutputSettings& settings);

} // namespace quillo
