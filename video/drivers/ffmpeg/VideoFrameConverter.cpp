/*
 * Scales and converts decoded frames with a libswscale context that is kept between frames.
 * convert() calls prepare() for each frame, and prepare() returns at once while the size, plain
 * format and range stay the same; otherwise it frees the context and makes a new one. A failed
 * prepare() leaves no context, so the next call tries again.
 */
#include "video/drivers/ffmpeg/VideoFrameConverter.h"

namespace quillo {

namespace {

// Sets `fullRange` for the "J" formats and leaves it alone for others, so a range already read
// from the frame survives.
AVPixelFormat plainFormat(AVPixelFormat format, bool& fullRange)
{
    switch (format) {
    case AV_PIX_FMT_YUVJ420P: fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: fullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: fullRange = true; return AV_PIX_FMT_YUV440P;
    default: return format;
    }
}

} // namespace

VideoFrameConverter::~VideoFrameConverter()
{
    if (m_context)
        ffmpeg().sws_freeContext(m_context);
}

bool VideoFrameConverter::prepare(int width, int height, AVPixelFormat format, AVColorRange range, AVColorSpace space)
{
    bool fullRange = range == AVCOL_RANGE_JPEG;
    const AVPixelFormat source = plainFormat(format, fullRange);
    // Compared after the mapping: YUVJ420P and full-range YUV420P share one context.
    if (m_context && width == m_sourceWidth && height == m_sourceHeight && source == m_sourceFormat
        && fullRange == m_fullRange)
        return true;
    const auto& f = ffmpeg();
    if (m_context) {
        f.sws_freeContext(m_context);
        m_context = nullptr;
    }
    if (width <= 0 || height <= 0 || source == AV_PIX_FMT_NONE)
        return false;
    m_context = f.sws_getContext(width, height, source, m_width, m_height, m_output, SWS_BILINEAR, nullptr, nullptr,
                                 nullptr);
    if (!m_context)
        return false;
    // For the usual matrices the two enumerations share their numbers, so the value passes
    // straight through; BT.709 is 1 in both.
    const int colourSpace = space == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : int(space);
    // The output is full range; brightness 0 and 1 << 16, which is 1.0 in 16.16 fixed point, leave
    // the picture unadjusted.
    f.sws_setColorspaceDetails(m_context, f.sws_getCoefficients(colourSpace), fullRange ? 1 : 0,
                               f.sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    m_sourceWidth = width;
    m_sourceHeight = height;
    m_sourceFormat = source;
    m_fullRange = fullRange;
    return true;
}

bool VideoFrameConverter::convert(const AVFrame& frame, AVFrame& output)
{
    if (!frame.data[0] || !prepare(frame.width, frame.height, AVPixelFormat(frame.format), frame.color_range,
                                   frame.colorspace))
        return false;
    ffmpeg().sws_scale(m_context, frame.data, frame.linesize, 0, frame.height, output.data, output.linesize);
    return true;
}

} // namespace quillo
