/*
 * Encodes frames one at a time into a container file. Construction sets up the container, encoder,
 * frames and file and writes the header; each written frame is then drawn by the caller's
 * function, converted if the encoder wants another pixel format, numbered and sent through the
 * encoder to the container. Destruction flushes the encoder, writes the trailer and frees
 * everything. The calls share one set of FFmpeg objects, and the header, frames, trailer order
 * must be kept.
 */
#include "video/drivers/ffmpeg/VideoOutputFFmpeg.h"

#include <stdexcept>

#include "core/log/Log.h"
#include "video/drivers/ffmpeg/FFmpegLibrary.h"

namespace quillo {

namespace {

const LogChannel logger("nurvel.video.drivers.ffmpeg");

// `st` belongs to the format context and is freed with it; the other pointers are freed by
// release(). `frame` is what the encoder receives. `tmp_frame` is the BGR picture to convert from,
// and stays null when the encoder takes BGR24 itself.
struct OutputStream {
    AVStream* st = nullptr;
    AVCodecContext* enc = nullptr;
    std::int64_t next_pts = 0;
    AVFrame* frame = nullptr;
    AVFrame* tmp_frame = nullptr;
    SwsContext* sws_ctx = nullptr;
};

class VideoOutputStreamFFmpeg final : public VideoOutputStream {
public:
    VideoOutputStreamFFmpeg(const std::filesystem::path& file, const VideoOutputSettings& settings)
    {
        try {
            open(file, settings);
        } catch (...) {
            // The destructor does not run for an object whose constructor threw, so whatever
            // open() had already allocated is freed here.
            release(false);
            throw;
        }
    }

    ~VideoOutputStreamFFmpeg() override { release(true); }

    // next_pts starts at 0 and grows by one for each frame, so it serves both as the next
    // timestamp and as the count.
    std::uint64_t frameCount() const override { return std::uint64_t(m_stream.next_pts); }

    VideoTime duration() const override
    {
        const auto base = m_stream.enc->time_base;
        const std::uint64_t unit = std::uint64_t(base.num) * 10'000'000u / std::uint64_t(base.den);
        return VideoTime(std::uint64_t(m_stream.next_pts) * unit);
    }

    void writeFrame(const std::function<void(const CountedRef<ImageBuffer>&)>& filler) override
    {
        const auto& f = ffmpeg();
        auto* enc = m_stream.enc;
        // Only `frame` needs this, because only it is sent to the encoder. `tmp_frame` is never
        // shared, so the view made of it in open() stays valid for the whole recording.
        if (f.av_frame_make_writable(m_stream.frame) < 0)
            throw std::runtime_error("Failed to make video frame buffer writable");
        // The encoder may still hold the last frame's memory: making the frame
        // writable can give it new memory, which the view must follow.
        if (!m_stream.tmp_frame)
            viewDrawnFrame();
        if (enc->pix_fmt == AV_PIX_FMT_BGR24) {
            filler(m_frameBuffer);
        } else {
            // Created on the first frame and kept for the later ones, as size and formats do not
            // change. Source and target sizes are equal, so only the pixel format is converted.
            if (!m_stream.sws_ctx) {
                m_stream.sws_ctx = f.sws_getContext(enc->width, enc->height, AV_PIX_FMT_BGR24, enc->width, enc->height,
                                                    enc->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
                if (!m_stream.sws_ctx)
                    throw std::runtime_error("Could not initialize the conversion context");
                // Full-range output for the "J" formats and for encoders told so.
                const bool fullRange = enc->color_range == AVCOL_RANGE_JPEG;
                // The 1 after the first coefficients marks the BGR input as full range. Brightness
                // 0 with contrast and saturation at 1 << 16, which is 1.0 in 16.16 fixed point,
                // leaves the colours unadjusted.
                f.sws_setColorspaceDetails(m_stream.sws_ctx, f.sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                           f.sws_getCoefficients(SWS_CS_DEFAULT), fullRange ? 1 : 0, 0, 1 << 16,
                                           1 << 16);
            }
            filler(m_frameBuffer);
            f.sws_scale(m_stream.sws_ctx, m_stream.tmp_frame->data, m_stream.tmp_frame->linesize, 0, enc->height,
                        m_stream.frame->data, m_stream.frame->linesize);
        }
        // Reached only after the filler has returned: if it throws, no timestamp is used up and
        // nothing is sent.
        m_stream.frame->pts = m_stream.next_pts++;
        writeAVFrame(m_stream.frame);
    }

private:
    void open(const std::filesystem::path& file, const VideoOutputSettings& settings)
    {
        const auto& f = ffmpeg();
        if (settings.width <= 0 || settings.height <= 0 || settings.frameRate <= 0)
            throw std::runtime_error("Invalid video output size or frame rate");
        const std::string path = file.string();
        // With no container named, FFmpeg picks the format from the file name's extension.
        f.avformat_alloc_output_context2(&m_formatContext, nullptr,
                                         settings.container.empty() ? nullptr : settings.container.c_str(),
                                         path.c_str());
        if (!m_formatContext)
            throw std::runtime_error("Failed to create video output container for " + path);

        // With no encoder named, the container's default video codec is used.
        const AVCodec* codec = settings.encoder.empty()
                                   ? f.avcodec_find_encoder(m_formatContext->oformat->video_codec)
                                   : f.avcodec_find_encoder_by_name(settings.encoder.c_str());
        if (!codec)
            throw std::runtime_error("Video encoder not found: " + settings.encoder);
        m_stream.st = f.avformat_new_stream(m_formatContext, nullptr);
        if (!m_stream.st)
            throw std::runtime_error("Failed to add the video stream");
        m_stream.st->id = int(m_formatContext->nb_streams) - 1;
        m_stream.enc = f.avcodec_alloc_context3(codec);
        if (!m_stream.enc)
            throw std::runtime_error("Failed to allocate the video encoder");
        auto* enc = m_stream.enc;
        enc->width = settings.width;
        enc->height = settings.height;
        // One tick is one frame, so timestamps are plain frame numbers: at 25 frames per second,
        // frame 50 is at 2 s.
        enc->time_base = AVRational{1, settings.frameRate};
        enc->framerate = AVRational{settings.frameRate, 1};
        enc->gop_size = 12;
        enc->thread_count = settings.threads;
        // The encoder's first listed format is the default, and YUV420P stands in when it
        // publishes no list. A format named in the settings replaces either.
        enc->pix_fmt = codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
        if (!settings.pixelFormat.empty()) {
            enc->pix_fmt = f.av_get_pix_fmt(settings.pixelFormat.c_str());
            if (enc->pix_fmt == AV_PIX_FMT_NONE)
                throw std::runtime_error("Unknown pixel format: " + settings.pixelFormat);
        }
        if (enc->pix_fmt == AV_PIX_FMT_YUVJ420P || enc->pix_fmt == AV_PIX_FMT_YUVJ422P
            || enc->pix_fmt == AV_PIX_FMT_YUVJ444P)
            enc->color_range = AVCOL_RANGE_JPEG;
        // Such containers keep the codec headers once in the file header instead of in the
        // packets. The encoder has to know before it is opened.
        if (m_formatContext->oformat->flags & AVFMT_GLOBALHEADER)
            enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        m_stream.st->time_base = enc->time_base;

        AVDictionary* options = nullptr;
        for (const auto& [key, value] : settings.encoderOptions)
            f.av_dict_set(&options, key.c_str(), value.c_str(), 0);
        const int opened = f.avcodec_open2(enc, codec, &options);
        // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed before
        // the result is checked and the throw below cannot leak it.
        f.av_dict_free(&options);
        if (opened < 0)
            throw std::runtime_error("Failed to open the video encoder");
        // Done after opening, because the encoder fills in its extra data only then, and the muxer
        // needs it for the header.
        if (f.avcodec_parameters_from_context(m_stream.st->codecpar, enc) < 0)
            throw std::runtime_error("Failed to copy the video encoder parameters");

        // Whole turns need no matrix, so 0 and 360 both skip this. The side data must be on the
        // stream before the header is written.
        if (settings.rotation % 360 != 0) {
            auto* matrix = reinterpret_cast<std::int32_t*>(
                f.av_stream_new_side_data(m_stream.st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
            if (!matrix)
                throw std::runtime_error("Failed to add the display matrix");
            f.av_display_rotation_set(matrix, double(settings.rotation));
        }

        m_stream.frame = allocateFrame(enc->pix_fmt, enc->width, enc->height);
        if (enc->pix_fmt != AV_PIX_FMT_BGR24)
            m_stream.tmp_frame = allocateFrame(AV_PIX_FMT_BGR24, enc->width, enc->height);
        viewDrawnFrame();

        // The file is opened this late so that a bad size, encoder or pixel format fails before
        // anything is created on disk. Formats flagged AVFMT_NOFILE do their own output.
        if (!(m_formatContext->oformat->flags & AVFMT_NOFILE)) {
            if (f.avio_open(&m_formatContext->pb, path.c_str(), AVIO_FLAG_WRITE) < 0)
                throw std::runtime_error("Failed to create video file " + path);
        }
        if (f.avformat_write_header(m_formatContext, nullptr) < 0)
            throw std::runtime_error("Failed to write the video header");
        // Set last: av_write_trailer may only follow a header that was written successfully.
        m_headerWritten = true;
    }

    AVFrame* allocateFrame(AVPixelFormat format, int width, int height)
    {
        const auto& f = ffmpeg();
        AVFrame* frame = f.av_frame_alloc();
        if (!frame)
            throw std::runtime_error("Failed to allocate a video frame");
        // av_frame_get_buffer works out the planes from format, width and height, so these come
        // first. Alignment 0 lets FFmpeg choose, which can pad the rows.
        frame->format = format;
        frame->width = width;
        frame->height = height;
        if (f.av_frame_get_buffer(frame, 0) < 0) {
            f.av_frame_free(&frame);
            throw std::runtime_error("Failed to allocate video frame buffer");
        }
        return frame;
    }

    // Sends one frame, or null to start the final flush, then writes out every packet the encoder
    // has ready. One frame may yield no packet or several, since encoders can delay and reorder.
    void writeAVFrame(AVFrame* frame)
    {
        const auto& f = ffmpeg();
        if (f.avcodec_send_frame(m_stream.enc, frame) < 0)
            throw std::runtime_error("Error sending a frame for encoding");
        AVPacket* packet = f.av_packet_alloc();
        if (!packet)
            throw std::runtime_error("Error during encoding");
        try {
            for (;;) {
                const int received = f.avcodec_receive_packet(m_stream.enc, packet);
                // EAGAIN means the encoder wants another frame first, and EOF that the flush is
                // complete. Both end the loop normally.
                if (received == AVERROR_EOF || received == AVERROR(EAGAIN))
                    break;
                if (received < 0)
                    throw std::runtime_error("Error during encoding");
                // Every frame lasts one tick of the time base; without it the
                // container would end the last frame where it starts.
                if (packet->duration == 0)
                    packet->duration = 1;
                // Writing the header may have replaced the stream's time base. With 1/25 in the
                // encoder and 1/12800 in the stream, timestamp 3 becomes 1536 and duration 1
                // becomes 512.
                f.av_packet_rescale_ts(packet, m_stream.enc->time_base, m_stream.st->time_base);
                packet->stream_index = m_stream.st->index;
                // Takes over the packet's data and leaves the packet blank, so the same one can be
                // used for the next round.
                if (f.av_interleaved_write_frame(m_formatContext, packet) < 0)
                    throw std::runtime_error("Error writing frame.");
            }
        } catch (...) {
            f.av_packet_free(&packet);
            throw;
        }
        f.av_packet_free(&packet);
    }

    // The buffer the caller draws into: a view of the BGR frame's memory.
    void viewDrawnFrame()
    {
        const AVFrame* drawn = m_stream.tmp_frame ? m_stream.tmp_frame : m_stream.frame;
        const int height = m_stream.enc->height;
        // The pitch is the frame's line size, not width * 3, because rows may be padded. The
        // pixels stay the frame's own memory, so the view must be renewed whenever that memory
        // changes.
        m_frameBuffer = CountedRef<ImageBuffer>::create(
            Vector2i{m_stream.enc->width, height}, PixelFormat::bgr24u,
            std::span<std::uint8_t>(drawn->data[0], std::size_t(drawn->linesize[0]) * std::size_t(height)),
            Vector1l{std::int64_t(drawn->linesize[0])}, CountedRef<ByteArray>{});
    }

    // Copes with a half-built object: each pointer is checked, and the trailer needs both `finish`
    // and a written header.
    void release(bool finish)
    {
        const auto& f = ffmpeg();
        if (finish && m_headerWritten) {
            // This runs from the destructor, where an escaping exception would end the program. A
            // failed flush is logged and the trailer is still written.
            try {
                writeAVFrame(nullptr);
            } catch (const std::exception& error) {
                logger.failure(LogLevel::error, "Failed to flush the video encoder", error);
            }
            f.av_write_trailer(m_formatContext);
        }
        if (m_stream.enc)
            f.avcodec_free_context(&m_stream.enc);
        if (m_stream.frame)
            f.av_frame_free(&m_stream.frame);
        if (m_stream.tmp_frame)
            f.av_frame_free(&m_stream.tmp_frame);
        if (m_stream.sws_ctx)
            f.sws_freeContext(m_stream.sws_ctx);
        m_stream.sws_ctx = nullptr;
        if (m_formatContext) {
            // Closed after the trailer, which still writes to it, and before the context that
            // holds `pb` is freed. `pb` is null if open() failed earlier, which avio_closep
            // accepts.
            if (!(m_formatContext->oformat->flags & AVFMT_NOFILE))
                f.avio_closep(&m_formatContext->pb);
            f.avformat_free_context(m_formatContext);
            m_formatContext = nullptr;
        }
        m_frameBuffer.reset();
    }

    AVFormatContext* m_formatContext = nullptr;
    OutputStream m_stream;
    CountedRef<ImageBuffer> m_frameBuffer;
    bool m_headerWritten = false;
};

} // namespace

CountedRef<VideoOutputStream> createVideoOutputFFmpeg(const std::filesystem::path& file,
                                                      const VideoOutputSettings& settings)
{
    // Throws when the output cannot be set up, so a returned stream already has its header
    // written.
    return CountedRef<VideoOutputStreamFFmpeg>::create(file, settings);
}

} // namespace quillo
