/*
 * Opens a video from a VideoSource through FFmpeg and serves it as a VideoInputStream.
 * openVideoStreamFFmpeg() opens the container over custom I/O, then looks for a video stream: with
 * one it sets up the decoder and returns a decoding stream, without one a stream that has no
 * pictures. Reading has two steps: advanceFrame() feeds packets to the decoder until it yields a
 * picture, and decodeFrame() converts that picture into the shared output buffer. Seeking moves
 * the container, empties the decoder and sets the position that later frames count on from.
 * Clean-up also calls FFmpeg, so streams must be destroyed on a thread whose table is loaded.
 */
#include "video/drivers/ffmpeg/VideoInputFFmpeg.h"

#include <chrono>
#include <limits>
#include <cmath>
#include <stdexcept>

#include "core/log/Log.h"
#include "video/drivers/ffmpeg/FFmpegLibrary.h"
#include "video/drivers/ffmpeg/VideoFrameConverter.h"
#include "video/drivers/ffmpeg/VideoMetadataMapping.h"

namespace quillo {

namespace {

const LogChannel logger("nurvel.video.drivers.ffmpeg");

constexpr int ioBufferSize = 65536;
constexpr AVRational microseconds{1, 1000000};

// The container with its custom I/O and the source behind it.
class InputContainer {
public:
    explicit InputContainer(std::unique_ptr<VideoSource> source) : m_source(std::move(source)) {}
    InputContainer(const InputContainer&) = delete;
    InputContainer& operator=(const InputContainer&) = delete;

    // Closes FFmpeg's side first and the I/O context after it, because closing may still use the
    // I/O. The source is a member and goes last, once nothing holds the raw pointer to it.
    ~InputContainer()
    {
        const auto& f = ffmpeg();
        // An opened context also owns demuxer state, which avformat_close_input releases; one that
        // was only allocated is just freed.
        if (m_context && m_opened)
            f.avformat_close_input(&m_context);
        else if (m_context)
            f.avformat_free_context(m_context);
        if (m_io) {
            f.av_freep(&m_io->buffer); // FFmpeg may have replaced the buffer
            f.avio_context_free(&m_io);
        }
    }

    // Kept apart from the constructor so that a throw here finds a complete object, whose
    // destructor then releases whatever was allocated so far.
    void open()
    {
        const auto& f = ffmpeg();
        m_context = f.avformat_alloc_context();
        if (!m_context)
            throw std::runtime_error("Failed to allocate video input");
        auto* buffer = static_cast<unsigned char*>(f.av_malloc(ioBufferSize));
        if (!buffer)
            throw std::runtime_error("Failed to allocate video buffer I/O context");
        const bool streaming = m_source->streaming();
        // FFmpeg passes the raw source pointer back to the callbacks. The 0 and the null write
        // callback make the I/O read-only.
        m_io = f.avio_alloc_context(buffer, ioBufferSize, 0, m_source.get(),
                                    streaming ? readVideoStream : readVideoMemory, nullptr,
                                    streaming ? seekVideoStream : seekVideoMemory);
        if (!m_io) {
            // Without an I/O context nothing owns the buffer yet, so the destructor would not find
            // it.
            f.av_free(buffer);
            throw std::runtime_error("Failed to allocate video buffer I/O context");
        }
        m_context->pb = m_io;
        // Tells FFmpeg that `pb` belongs to the caller, so that closing the input leaves it for
        // the destructor to free.
        m_context->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (f.avformat_open_input(&m_context, nullptr, nullptr, nullptr) < 0) {
            m_context = nullptr; // freed by FFmpeg
            throw std::runtime_error("Failed to open video input");
        }
        // Set before the stream information is read: if that fails, the input must already be
        // closed rather than merely freed.
        m_opened = true;
        if (f.avformat_find_stream_info(m_context, nullptr) < 0)
            throw std::runtime_error("Failed to read stream information.");
    }

    AVFormatContext* context() const { return m_context; }

    bool hasStreamOfType(AVMediaType type) const
    {
        for (unsigned i = 0; i < m_context->nb_streams; ++i)
            if (m_context->streams[i]->codecpar->codec_type == type)
                return true;
        return false;
    }

private:
    std::unique_ptr<VideoSource> m_source;
    AVFormatContext* m_context = nullptr;
    AVIOContext* m_io = nullptr;
    bool m_opened = false;
};

// A time in microseconds as a duration; 0 for values no video has.
VideoTime fromMicroseconds(std::int64_t value)
{
    if (value <= 0 || value > std::numeric_limits<VideoTime>::max() / 10)
        return 0;
    return value * 10;
}

// The stream's duration, 0 when FFmpeg does not know it.
VideoTime streamDuration(const AVStream* stream)
{
    if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0)
        return 0;
    return fromMicroseconds(ffmpeg().av_rescale_q(stream->duration, stream->time_base, microseconds));
}

// Prefers the container's duration, which FFmpeg gives in microseconds, and falls back to the
// stream's own. `stream` may be null for a container without streams.
VideoTime containerDuration(const AVFormatContext* context, const AVStream* stream)
{
    if (context->duration != AV_NOPTS_VALUE && context->duration > 0)
        return fromMicroseconds(context->duration);
    return stream ? streamDuration(stream) : 0;
}

// The wall clock in the 100 ns units of VideoTime, so the two can be subtracted directly.
VideoTime nowTicks()
{
    using namespace std::chrono;
    return duration_cast<duration<std::int64_t, std::ratio<1, 10'000'000>>>(system_clock::now().time_since_epoch())
        .count();
}

// Stands for a container without a video stream. The duration and the audio flag are read once on
// construction; metadata is read from the container on request, which is why the input is kept.
// Seeking, playing and reading do nothing, and advanceFrame() reports no frame.
class BareContainerStream final : public VideoInputStream {
public:
    explicit BareContainerStream(std::unique_ptr<InputContainer> input) : m_input(std::move(input))
    {
        const auto* context = m_input->context();
        m_duration = containerDuration(context, context->nb_streams ? context->streams[0] : nullptr);
        m_hasAudio = m_input->hasStreamOfType(AVMEDIA_TYPE_AUDIO);
    }

    VideoTime duration() const override { return m_duration; }
    std::uint64_t frameCount() const override { return 0; }
    bool playing() const override { return false; }
    int width() const override { return 0; }
    int height() const override { return 0; }
    PixelFormat pixelFormat() const override { return PixelFormat(0); }
    VideoTime timeKey() const override { return 0; }
    std::uint64_t frameIndex() const override { return 0; }
    bool hasAudioTrack() const override { return m_hasAudio; }
    bool hasVideoTrack() const override { return false; }
    const CountedRef<ImageBuffer>& frameBuffer() const override { return m_frameBuffer; }
    void iterateMetadata(const VideoMetadataCallback& callback) const override
    {
        iterateVideoMetadata(m_input->context()->metadata, callback);
    }
    void seekToFrame(std::uint64_t) override {}
    void seek(VideoTime) override {}
    void quickSeekToFrame(std::uint64_t) override {}
    void quickSeek(VideoTime) override {}
    VideoTime frameDuration() const override { return 0; }
    void play() override {}
    void pause() override {}
    void readFrame() override {}
    bool advanceFrame() override { return false; }
    void decodeFrame() override {}

private:
    std::unique_ptr<InputContainer> m_input;
    VideoTime m_duration = 0;
    bool m_hasAudio = false;
    CountedRef<ImageBuffer> m_frameBuffer;
};

// Decides between BGRA and BGR output. A format that is not listed gets the BGR output.
bool hasAlphaOutput(AVPixelFormat format)
{
    switch (format) {
    case AV_PIX_FMT_ARGB:
    case AV_PIX_FMT_RGBA:
    case AV_PIX_FMT_ABGR:
    case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_YA8:
    case AV_PIX_FMT_BGRA64BE:
    case AV_PIX_FMT_BGRA64LE:
        return true;
    default:
        return false;
    }
}

// Lets unique_ptr free a decoder through the thread's table. avcodec_free_context wants the
// address of a pointer and nulls it, which here is only the parameter.
struct FreeCodecContext {
    void operator()(AVCodecContext* context) const { ffmpeg().avcodec_free_context(&context); }
};
using CodecContextHandle = std::unique_ptr<AVCodecContext, FreeCodecContext>;

// Decodes one video stream. `m_received` takes what the decoder returns, `m_frame` holds the
// current picture in the decoder's format and `m_rgbFrame` the converted one. The position
// `m_timeKey` is counted in frames from the last seek, not read from timestamps.
class DecodingStream final : public VideoInputStream {
public:
    DecodingStream(std::unique_ptr<InputContainer> input, CodecContextHandle codec, int streamIndex)
        : m_input(std::move(input)), m_codec(std::move(codec)), m_streamIndex(streamIndex)
    {
        const auto& f = ffmpeg();
        m_stream = m_input->context()->streams[streamIndex];
        if (m_codec->pix_fmt == AV_PIX_FMT_NONE)
            throw std::runtime_error("Failed to determine video pixel format");
        if (m_codec->width <= 0 || m_codec->height <= 0)
            throw std::runtime_error("Failed to determine video frame size");
        const bool alpha = hasAlphaOutput(m_codec->pix_fmt);
        m_outputFormat = alpha ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24;
        m_pixelFormat = alpha ? PixelFormat::bgra32u : PixelFormat::bgr24u;

        m_frame = f.av_frame_alloc();
        m_received = f.av_frame_alloc();
        m_rgbFrame = f.av_frame_alloc();
        m_packet = f.av_packet_alloc();
        if (!m_frame || !m_received || !m_rgbFrame || !m_packet) {
            // A throwing constructor does not run the destructor, so the raw frame and packet
            // pointers are freed by hand here and in the checks below.
            release();
            throw std::runtime_error("Failed to allocate video frame");
        }
        m_rgbFrame->width = m_codec->width;
        m_rgbFrame->height = m_codec->height;
        m_rgbFrame->format = m_outputFormat;
        if (f.av_frame_get_buffer(m_rgbFrame, 64) < 0 || !m_rgbFrame->data[0]) {
            release();
            throw std::runtime_error("Failed to allocate video frame buffer");
        }
        m_converter = std::make_unique<VideoFrameConverter>(m_codec->width, m_codec->height, m_outputFormat);
        // Made ahead of the first frame so that a format libswscale cannot convert fails on
        // opening, not while reading.
        if (!m_converter->prepare(m_codec->width, m_codec->height, m_codec->pix_fmt, m_codec->color_range,
                                  m_codec->colorspace)) {
            release();
            throw std::runtime_error("Failed to create video frame converter");
        }
        // Rows are padded for the 64-byte alignment: a BGRA row of 100 pixels holds 400 bytes but
        // takes 448. Sizes must therefore use the stride, not the width.
        const int stride = m_rgbFrame->linesize[0];
        // Built over the pixels of `m_rgbFrame`, the same memory that decodeFrame() converts into.
        m_frameBuffer = CountedRef<ImageBuffer>::create(
            Vector2i{m_codec->width, m_codec->height}, m_pixelFormat,
            std::span<std::uint8_t>(m_rgbFrame->data[0], std::size_t(stride) * std::size_t(m_codec->height)),
            Vector1l{std::int64_t(stride)}, CountedRef<ByteArray>{});
    }

    ~DecodingStream() override { release(); }

    VideoTime duration() const override { return containerDuration(m_input->context(), m_stream); }
    std::uint64_t frameCount() const override { return m_stream->nb_frames > 0 ? std::uint64_t(m_stream->nb_frames) : 0; }
    bool playing() const override { return m_startTime != 0; }
    int width() const override { return m_codec->width; }
    int height() const override { return m_codec->height; }
    PixelFormat pixelFormat() const override { return m_pixelFormat; }
    VideoTime timeKey() const override { return m_timeKey; }
    std::uint64_t frameIndex() const override { return videoTimeToIndex(m_timeKey); }
    bool hasAudioTrack() const override { return m_input->hasStreamOfType(AVMEDIA_TYPE_AUDIO); }
    bool hasVideoTrack() const override { return true; }
    const CountedRef<ImageBuffer>& frameBuffer() const override { return m_frameBuffer; }

    void iterateMetadata(const VideoMetadataCallback& callback) const override
    {
        std::size_t size = 0;
        const auto* matrix = reinterpret_cast<const std::int32_t*>(
            ffmpeg().av_stream_get_side_data(m_stream, AV_PKT_DATA_DISPLAYMATRIX, &size));
        // A display matrix is nine 32-bit integers, so anything shorter than 36 bytes is ignored.
        if (matrix && size >= 9 * sizeof(std::int32_t)) {
            // FFmpeg gives the counter-clockwise angle; orientation wants the clockwise turn.
            const double angle = -ffmpeg().av_display_rotation_get(matrix);
            // FFmpeg returns NaN for a matrix it cannot read an angle from, and llround has no
            // useful result for that.
            if (std::isfinite(angle))
                callback("tiff:Orientation", XMPValue::integer(orientationFromRotation(std::llround(angle))));
        }
        iterateVideoMetadata(m_stream->metadata, callback);
        iterateVideoMetadata(m_input->context()->metadata, callback);
    }

    void seekToFrame(std::uint64_t index) override { doSeek(videoIndexToTime(index), true); }
    void seek(VideoTime time) override { doSeek(time, true); }
    void quickSeekToFrame(std::uint64_t index) override { doSeek(videoIndexToTime(index), false); }
    void quickSeek(VideoTime time) override { doSeek(time, false); }

    // The duration of the current picture, as its packet gave it: 3003 in a time base of 1/90000
    // is 33,367 microseconds, returned as 333,670. 0 when it is not known.
    VideoTime frameDuration() const override
    {
        const auto value = m_frame->pkt_duration;
        if (value == AV_NOPTS_VALUE || value <= 0)
            return 0;
        return fromMicroseconds(ffmpeg().av_rescale_q(value, m_stream->time_base, microseconds));
    }

    // Stores the moment at which position 0 would have played, so the clock minus `m_startTime`
    // gives the playing position. 0 is kept to mean paused.
    void play() override { m_startTime = nowTicks() - m_timeKey; }
    void pause() override { m_startTime = 0; }

    void readFrame() override
    {
        if (advanceFrame())
            decodeFrame();
    }

    // Asks the decoder first and reads a packet only when it wants more input, since one packet
    // may give no picture or several. Returns false at the end and leaves the last picture and the
    // position as they were.
    bool advanceFrame() override
    {
        const auto& f = ffmpeg();
        for (;;) {
            // Received into a frame of its own: a failed receive empties it,
            // and the last picture must stay.
            const int received = f.avcodec_receive_frame(m_codec.get(), m_received);
            if (received == 0) {
                // av_frame_move_ref does not release what the target holds, so the old picture has
                // to be dropped first.
                f.av_frame_unref(m_frame);
                f.av_frame_move_ref(m_frame, m_received);
                m_timeKey = videoIndexToTime(videoTimeToIndex(m_timeKey) + 1);
                return true;
            }
            // EAGAIN means the decoder needs another packet. While draining there is none to give,
            // so it ends the read as well.
            if (received != AVERROR(EAGAIN) || m_draining)
                return false; // the end, or a decoder that gave up
            if (f.av_read_frame(m_input->context(), m_packet) < 0) {
                // End of input: drain what the decoder still holds.
                f.avcodec_send_packet(m_codec.get(), nullptr);
                m_draining = true;
                continue;
            }
            if (m_packet->stream_index == m_streamIndex)
                f.avcodec_send_packet(m_codec.get(), m_packet); // a packet that does not decode is passed over
            // Needed for packets of other streams too: av_read_frame hands over a new reference
            // each time.
            f.av_packet_unref(m_packet);
        }
    }

    void decodeFrame() override
    {
        // Before the first successful advance there is no picture data and nothing happens. When
        // the conversion fails, the output keeps the previous picture.
        if (m_frame->data[0] && !m_converter->convert(*m_frame, *m_rgbFrame))
            logger.debug("Video frame of an unconvertible format skipped");
    }

private:
    // Exact seeks pass `anyFrame` and may land on any frame; quick seeks land on key frames, where
    // decoding can start afresh. The position becomes the requested time, not the time of the
    // frame found.
    void doSeek(VideoTime time, bool anyFrame)
    {
        const auto& f = ffmpeg();
        const auto length = duration();
        // A length of 0 means unknown, and then the container has to judge the target itself.
        if (length > 0 && time >= length) {
            // Past the end: nothing more to read until the next seek.
            f.avcodec_flush_buffers(m_codec.get());
            // The emptied decoder answers EAGAIN, which advanceFrame() takes for the end while
            // this is set; otherwise it would go on reading packets from the old place.
            m_draining = true;
            m_timeKey = time;
            return;
        }
        // Ten units make a microsecond: 25,000,000 is 2.5 s, or 225,000 in a time base of 1/90000.
        // The stream's start time is added because its timestamps need not begin at 0.
        std::int64_t target = f.av_rescale_q(time / 10, microseconds, m_stream->time_base);
        if (m_stream->start_time != AV_NOPTS_VALUE)
            target += m_stream->start_time;
        // Backward picks a frame at or before the target, forward one at or after it, so a seek
        // moves in the direction asked for.
        int flags = time < m_timeKey ? AVSEEK_FLAG_BACKWARD : 0;
        if (anyFrame)
            flags |= AVSEEK_FLAG_ANY;
        int result = f.av_seek_frame(m_input->context(), m_streamIndex, target, flags);
        // Past the last key frame a forward seek finds none; take the one before.
        if (result < 0 && !(flags & AVSEEK_FLAG_BACKWARD))
            result = f.av_seek_frame(m_input->context(), m_streamIndex, target, flags | AVSEEK_FLAG_BACKWARD);
        if (result < 0)
            throw std::runtime_error("Failed to seek");
        // Drops pictures from the old position and takes the decoder out of draining, so it
        // accepts packets again even after the end was reached.
        f.avcodec_flush_buffers(m_codec.get());
        m_draining = false;
        m_timeKey = time;
    }

    // Runs from the destructor and from failed construction, so any pointer may still be null. The
    // free functions null the pointers they are given, which makes a second call harmless.
    void release()
    {
        const auto& f = ffmpeg();
        m_converter.reset();
        if (m_frame)
            f.av_frame_free(&m_frame);
        if (m_received)
            f.av_frame_free(&m_received);
        if (m_rgbFrame)
            f.av_frame_free(&m_rgbFrame);
        if (m_packet)
            f.av_packet_free(&m_packet);
    }

    // Declared before the decoder so that it is destroyed after it. `m_stream` points into this
    // container and is not freed on its own.
    std::unique_ptr<InputContainer> m_input;
    CodecContextHandle m_codec;
    int m_streamIndex;
    AVStream* m_stream = nullptr;
    AVFrame* m_frame = nullptr;
    AVFrame* m_received = nullptr;
    AVFrame* m_rgbFrame = nullptr;
    AVPacket* m_packet = nullptr;
    std::unique_ptr<VideoFrameConverter> m_converter;
    AVPixelFormat m_outputFormat = AV_PIX_FMT_BGR24;
    PixelFormat m_pixelFormat = PixelFormat::bgr24u;
    CountedRef<ImageBuffer> m_frameBuffer;
    VideoTime m_timeKey = 0;
    VideoTime m_startTime = 0;
    bool m_draining = false;
};

} // namespace

CountedRef<VideoInputStream> openVideoStreamFFmpeg(std::unique_ptr<VideoSource> source)
{
    const auto& f = ffmpeg();
    // Owned from the start, so each throw below closes the container and releases the source.
    auto input = std::make_unique<InputContainer>(std::move(source));
    input->open();
    auto* context = input->context();
    int index = -1;
    for (unsigned i = 0; i < context->nb_streams; ++i)
        if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            index = int(i);
            break;
        }
    if (index < 0)
        return CountedRef<BareContainerStream>::create(std::move(input));

    // These parameters belong to the container; the decoder context gets its own copy of them.
    const auto* parameters = context->streams[index]->codecpar;
    const AVCodec* codec = f.avcodec_find_decoder(parameters->codec_id);
    if (!codec)
        throw std::runtime_error("Failed to load codec.");
    CodecContextHandle codecContext(f.avcodec_alloc_context3(codec));
    if (!codecContext)
        throw std::runtime_error("Failed to allocate video decoder");
    if (f.avcodec_parameters_to_context(codecContext.get(), parameters) != 0)
        throw std::runtime_error("Failed to copy codec context parameters.");
    // Has to be set before avcodec_open2, which starts the decoder's threads.
    codecContext->thread_count = 0; // as many as FFmpeg finds useful
    if (f.avcodec_open2(codecContext.get(), codec, nullptr) < 0)
        throw std::runtime_error("Failed to open codec.");
    // Moving the handles does not move the container or the decoder themselves, so FFmpeg's
    // pointers into them stay valid.
    return CountedRef<DecodingStream>::create(std::move(input), std::move(codecContext), index);
}

} // namespace quillo
