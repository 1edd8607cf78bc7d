#pragma once
// Converts decoded frames into the output frame's packed BGR or BGRA at the
// output size. The converter is made for the first frame and again when a
// frame's size, format or range differs. Full-range ("J") formats are
// handed to libswscale as their plain counterparts with the range set on
// their own, so their levels are kept.
#include "video/drivers/ffmpeg/FFmpegLibrary.h"

namespace quillo {

class VideoFrameConverter {
public:
    VideoFrameConverter(int width, int height, AVPixelFormat output) : m_width(width), m_height(height), m_output(output) {}
    VideoFrameConverter(const VideoFrameConverter&) = delete;
    VideoFrameConverter& operator=(const VideoFrameConverter&) = delete;
    ~VideoFrameConverter();

    // False when libswscale cannot convert frames of this kind.
    bool prepare(int width, int height, AVPixelFormat format, AVColorRange range, AVColorSpace space);
    // Converts `frame` into `output`; false (and nothing written) when
    // frames of its kind cannot be converted.
    bool convert(const AVFrame& frame, AVFrame& output);

private:
    int m_width;
    int m_height;
    AVPixelFormat m_output;
    SwsContext* m_context = nullptr;
    int m_sourceWidth = 0;
    int m_sourceHeight = 0;
    AVPixelFormat m_sourceFormat = AV_PIX_FMT_NONE;
    bool m_fullRange = false;
};

} // namespace quillo
