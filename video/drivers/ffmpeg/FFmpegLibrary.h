/*
 * Keeps a single list of FFmpeg function names and expands it with different macros: here into a
 * struct of typed pointers, and in the loader into the lookups that fill them. Driver code then
 * calls through the struct, so it needs FFmpeg's headers to compile but does not link against its
 * libraries. Signatures and struct layouts are fixed by the headers at compile time while the
 * addresses arrive at run time, so the major versions of the headers must agree with the library
 * file names the loader tries.
 */
#pragma once
// The table of FFmpeg entry points the video driver calls (FFmpeg 5.1:
// libavcodec 59, libavformat 59, libswscale 6, libavutil 57). Included only
// by the driver's sources: it brings in FFmpeg's headers.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "video/drivers/ffmpeg/FFmpegLoader.h"

namespace quillo {

// X(group, name) for every entry point, grouped by library in loading order.
#define QUILLO_FFMPEG_FUNCTIONS(X)                                                                                     \
    X(codec, avcodec_find_decoder)                                                                                     \
    X(codec, avcodec_find_encoder)                                                                                     \
    X(codec, avcodec_find_encoder_by_name)                                                                             \
    X(codec, avcodec_alloc_context3)                                                                                   \
    X(codec, avcodec_parameters_to_context)                                                                            \
    X(codec, avcodec_parameters_from_context)                                                                          \
    X(codec, avcodec_open2)                                                                                            \
    X(codec, avcodec_send_packet)                                                                                      \
    X(codec, avcodec_receive_frame)                                                                                    \
    X(codec, avcodec_send_frame)                                                                                       \
    X(codec, avcodec_receive_packet)                                                                                   \
    X(codec, avcodec_flush_buffers)                                                                                    \
    X(codec, avcodec_free_context)                                                                                     \
    X(codec, av_packet_alloc)                                                                                          \
    X(codec, av_packet_free)                                                                                           \
    X(codec, av_packet_unref)                                                                                          \
    X(codec, av_packet_rescale_ts)                                                                                     \
    X(format, avformat_alloc_context)                                                                                  \
    X(format, avformat_free_context)                                                                                   \
    X(format, avformat_open_input)                                                                                     \
    X(format, avformat_find_stream_info)                                                                               \
    X(format, avformat_close_input)                                                                                    \
    X(format, av_read_frame)                                                                                           \
    X(format, av_seek_frame)                                                                                           \
    X(format, av_stream_get_side_data)                                                                                 \
    X(format, av_stream_new_side_data)                                                                                 \
    X(format, avformat_alloc_output_context2)                                                                          \
    X(format, avformat_new_stream)                                                                                     \
    X(format, avformat_write_header)                                                                                   \
    X(format, av_interleaved_write_frame)                                                                              \
    X(format, av_write_trailer)                                                                                        \
    X(format, avio_alloc_context)                                                                                      \
    X(format, avio_context_free)                                                                                       \
    X(format, avio_open)                                                                                               \
    X(format, avio_closep)                                                                                             \
    X(swscale, sws_getContext)                                                                                         \
    X(swscale, sws_scale)                                                                                              \
    X(swscale, sws_freeContext)                                                                                        \
    X(swscale, sws_setColorspaceDetails)                                                                               \
    X(swscale, sws_getCoefficients)                                                                                    \
    X(util, av_malloc)                                                                                                 \
    X(util, av_free)                                                                                                   \
    X(util, av_freep)                                                                                                  \
    X(util, av_dict_get)                                                                                               \
    X(util, av_dict_set)                                                                                               \
    X(util, av_dict_free)                                                                                              \
    X(util, av_frame_alloc)                                                                                            \
    X(util, av_frame_free)                                                                                             \
    X(util, av_frame_unref)                                                                                            \
    X(util, av_frame_move_ref)                                                                                         \
    X(util, av_frame_get_buffer)                                                                                       \
    X(util, av_frame_make_writable)                                                                                    \
    X(util, av_rescale_q)                                                                                              \
    X(util, av_display_rotation_get)                                                                                   \
    X(util, av_display_rotation_set)                                                                                   \
    X(util, av_get_pix_fmt)                                                                                            \
    X(util, av_log_set_level)                                                                                          \
    X(util, av_strerror)

// One pointer for each entry of the list, named like the FFmpeg function, so a call reads as it
// would in C: `f.av_frame_alloc()` calls through the slot of that name. The slots start out null
// and are assigned one after another while loading, so a load that throws halfway leaves some set
// and others null. That is why callers go through ffmpeg(), which asserts that loading has
// finished, and why a repeated load assigns them from the first again.
struct FFmpegFunctions {
// X(util, av_strerror) becomes `decltype(&::av_strerror) av_strerror = nullptr;`. The leading `::`
// names the global function from FFmpeg's header, not the member being declared, which has the
// same name. decltype does not evaluate its operand, so taking the address there makes no
// link-time reference to the library. The slot gets the exact signature, and the compiler checks
// the arguments of each call against it. The group is not used here; it matters only to the
// loader, which picks the library to search by it.
#define QUILLO_FFMPEG_SLOT(group, name) decltype(&::name) name = nullptr;
    // To call another FFmpeg function, add one line to the list under the library that exports it;
    // the slot and its lookup both follow from that line. The name must be a real exported
    // function: macros and inline helpers from the headers have no symbol for dlsym to find. Each
    // entry is also a requirement, since loading throws at the first name that is not found, even
    // if nothing ever calls it. The order of the slots does not matter to the loader, which
    // assigns them by name.
    QUILLO_FFMPEG_FUNCTIONS(QUILLO_FFMPEG_SLOT)
#undef QUILLO_FFMPEG_SLOT
};

// This thread's table; only valid once loadFFmpeg() succeeded on it.
const FFmpegFunctions& ffmpeg();

} // namespace quillo
