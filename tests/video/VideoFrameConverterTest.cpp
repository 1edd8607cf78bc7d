/*
 * Converts small synthetic frames to BGR and checks two things: that luma levels are expanded only
 * for limited-range sources, and that unusable sources are refused. Each test loads FFmpeg first,
 * because the frame helpers call through ffmpeg().
 */
#include <cstring>

#include <gtest/gtest.h>

#include "video/drivers/ffmpeg/VideoFrameConverter.h"

namespace quillo {
namespace {

struct FrameDeleter {
    // av_frame_free takes the pointer's address and nulls it; here it nulls only the parameter,
    // not the unique_ptr's copy.
    void operator()(AVFrame* frame) const { ffmpeg().av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;

Frame makeFrame(AVPixelFormat format, int width, int height)
{
    Frame frame(ffmpeg().av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    EXPECT_GE(ffmpeg().av_frame_get_buffer(frame.get(), 0), 0);
    return frame;
}

// A frame of one luma level and neutral chroma, converted to BGR.
int convertedLevel(AVPixelFormat format, AVColorRange range, std::uint8_t luma)
{
    auto source = makeFrame(format, 16, 16);
    source->color_range = range;
    for (int y = 0; y < 16; ++y) {
        std::memset(source->data[0] + y * source->linesize[0], luma, 16);
        // 4:2:0 chroma planes have half the width and height, so a 16x16 frame has only 8 rows of
        // 8 chroma samples.
        if (y < 8) {
            std::memset(source->data[1] + y * source->linesize[1], 128, 8);
            std::memset(source->data[2] + y * source->linesize[2], 128, 8);
        }
    }
    auto output = makeFrame(AV_PIX_FMT_BGR24, 16, 16);
    VideoFrameConverter converter(16, 16, AV_PIX_FMT_BGR24);
    EXPECT_TRUE(converter.convert(*source, *output));
    // This is the blue byte of pixel (8, 8). With chroma at 128 the three channels are equal, so
    // one byte stands for the level.
    return output->data[0][3 * 8 + 8 * output->linesize[0]];
}

TEST(VideoFrameConverter, FullRangeKeepsItsLevels)
{
    loadFFmpeg();
    // The YUVJ format implies full range by itself, while plain YUV420P below depends on the
    // frame's color_range.
    EXPECT_NEAR(convertedLevel(AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_UNSPECIFIED, 8), 8, 1);
    EXPECT_NEAR(convertedLevel(AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_UNSPECIFIED, 248), 248, 1);
    EXPECT_NEAR(convertedLevel(AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, 8), 8, 1);
    // Limited range: 16 is black, 235 white.
    EXPECT_NEAR(convertedLevel(AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, 16), 0, 1);
    // Limited range stretches 219 steps over 255: (235 - 16) * 255 / 219 = 255.
    EXPECT_NEAR(convertedLevel(AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, 235), 255, 1);
}

TEST(VideoFrameConverter, FramesItCannotConvertAreRefused)
{
    loadFFmpeg();
    VideoFrameConverter converter(16, 16, AV_PIX_FMT_BGR24);
    EXPECT_FALSE(converter.prepare(16, 16, AV_PIX_FMT_VAAPI, AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED));
    EXPECT_FALSE(converter.prepare(0, 16, AV_PIX_FMT_YUV420P, AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED));
    EXPECT_FALSE(converter.prepare(16, 16, AV_PIX_FMT_NONE, AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED));
    auto output = makeFrame(AV_PIX_FMT_BGR24, 16, 16);
    // A newly allocated frame has no format, size or buffers.
    Frame empty(ffmpeg().av_frame_alloc());
    EXPECT_FALSE(converter.convert(*empty, *output));
    // A frame of another size is scaled to the output's.
    auto larger = makeFrame(AV_PIX_FMT_YUV420P, 32, 32);
    EXPECT_TRUE(converter.convert(*larger, *output));
}

} // namespace
} // namespace quillo
