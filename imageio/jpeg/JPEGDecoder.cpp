#include "imageio/jpeg/JPEGDecoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

namespace quillo {

// The library's structures and the jump target of its error exits. The
// functions that set the jump target hold no object with a destructor, so
// a jump out of the library skips nothing.
struct JPEGDecoder::State {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errorManager{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    bool created = false;
    bool sawEndOfInput = false;
    int warnings = 0;
    char message[JMSG_LENGTH_MAX] = {};
    char warning[JMSG_LENGTH_MAX] = {};
};

namespace {

using State = JPEGDecoder::State;

State& stateOf(j_common_ptr cinfo)
{
    return *static_cast<State*>(cinfo->client_data);
}

[[noreturn]] void errorExit(j_common_ptr cinfo)
{
    State& state = stateOf(cinfo);
    (*cinfo->err->format_message)(cinfo, state.message);
    std::longjmp(state.jump, 1);
}

void emitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return; // trace messages
    State& state = stateOf(cinfo);
    if (cinfo->err->msg_code == JWRN_JPEG_EOF)
        state.sawEndOfInput = true;
    if (state.warnings == 0)
        (*cinfo->err->format_message)(cinfo, state.warning);
    ++state.warnings;
    ++cinfo->err->num_warnings;
}

void outputMessage(j_common_ptr) {}

void progressMonitor(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor)
        return;
    auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (decompress->input_scan_number > JPEGDecoder::maxScans) {
        State& state = stateOf(cinfo);
        std::snprintf(state.message, sizeof state.message, "JPEG has more than %d scans", JPEGDecoder::maxScans);
        std::longjmp(state.jump, 1);
    }
}

void destroy(State& state)
{
    if (state.created) {
        jpeg_destroy_decompress(&state.cinfo);
        state.created = false;
    }
}

bool protectedReadHeader(State* state, const std::uint8_t* data, std::size_t size, bool saveMetadata)
{
    if (setjmp(state->jump))
        return false;
    state->cinfo.err = jpeg_std_error(&state->errorManager);
    state->errorManager.error_exit = errorExit;
    state->errorManager.emit_message = emitMessage;
    state->errorManager.output_message = outputMessage;
    state->cinfo.client_data = state;
    jpeg_create_decompress(&state->cinfo);
    state->created = true;
    state->cinfo.mem->max_memory_to_use = JPEGDecoder::maxLibraryMemory;
    state->progress.progress_monitor = progressMonitor;
    state->cinfo.progress = &state->progress;
    jpeg_mem_src(&state->cinfo, data, static_cast<unsigned long>(size));
    jpeg_save_markers(&state->cinfo, JPEG_APP0 + 2, 0xFFFF);
    if (saveMetadata) {
        jpeg_save_markers(&state->cinfo, JPEG_APP0 + 1, 0xFFFF);
        jpeg_save_markers(&state->cinfo, JPEG_APP0 + 13, 0xFFFF);
    }
    return jpeg_read_header(&state->cinfo, TRUE) == JPEG_HEADER_OK;
}

bool protectedReadICC(State* state, JOCTET** data, unsigned int* length)
{
    if (setjmp(state->jump))
        return false;
    return jpeg_read_icc_profile(&state->cinfo, data, length);
}

bool protectedDecode(State* state, int scaleNum, int x, int y, int w, int h, std::uint8_t* target, std::int64_t stride)
{
    if (setjmp(state->jump))
        return false;
    j_decompress_ptr cinfo = &state->cinfo;
    cinfo->scale_num = static_cast<unsigned int>(scaleNum);
    cinfo->scale_denom = 8;
    cinfo->out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(cinfo);
    if (x != 0 || static_cast<JDIMENSION>(w) != cinfo->output_width) {
        JDIMENSION xoffset = static_cast<JDIMENSION>(x);
        JDIMENSION width = static_cast<JDIMENSION>(w);
        jpeg_crop_scanline(cinfo, &xoffset, &width);
        if (xoffset != static_cast<JDIMENSION>(x) || width != static_cast<JDIMENSION>(w)) {
            std::snprintf(state->message, sizeof state->message, "Unexpected crop alignment");
            return false;
        }
    }
    if (y > 0 && jpeg_skip_scanlines(cinfo, static_cast<JDIMENSION>(y)) != static_cast<JDIMENSION>(y)) {
        std::snprintf(state->message, sizeof state->message, "Failed to skip JPEG rows");
        return false;
    }
    JSAMPROW rows[16];
    int done = 0;
    while (done < h) {
        const int batch = std::min(16, h - done);
        for (int i = 0; i < batch; ++i)
            rows[i] = target + (done + i) * stride;
        const JDIMENSION count = jpeg_read_scanlines(cinfo, rows, static_cast<JDIMENSION>(batch));
        if (count == 0) {
            std::snprintf(state->message, sizeof state->message, "JPEG decoder delivered no rows");
            return false;
        }
        done += static_cast<int>(count);
    }
    jpeg_abort_decompress(cinfo);
    return true;
}

} // namespace

JPEGDecoder::JPEGDecoder() : m_state(std::make_unique<State>()) {}

JPEGDecoder::~JPEGDecoder()
{
    destroy(*m_state);
}

bool JPEGDecoder::readHeader(std::span<const std::uint8_t> bytes, bool saveMetadata)
{
    destroy(*m_state);
    State& state = *m_state;
    state.sawEndOfInput = false;
    state.warnings = 0;
    state.message[0] = 0;
    state.warning[0] = 0;
    m_info = {};
    m_error.clear();
    m_warning.clear();

    bool ok = protectedReadHeader(&state, bytes.data(), bytes.size(), saveMetadata);
    if (ok && state.sawEndOfInput) {
        ok = false;
        std::snprintf(state.message, sizeof state.message, "%s", state.warning);
    }
    if (!ok) {
        m_error = state.message;
        return false;
    }
    const jpeg_decompress_struct& cinfo = state.cinfo;
    m_info.width = static_cast<int>(std::min<JDIMENSION>(cinfo.image_width, 0x7FFFFFFF));
    m_info.height = static_cast<int>(std::min<JDIMENSION>(cinfo.image_height, 0x7FFFFFFF));
    m_info.precision = cinfo.data_precision;
    m_info.components = cinfo.num_components;
    m_info.mcuWidth = 8 * std::max(1, cinfo.max_h_samp_factor);
    m_info.progressive = cinfo.progressive_mode;
    m_info.dataBytes = cinfo.src ? cinfo.src->bytes_in_buffer : 0;
    return true;
}

std::vector<JPEGMarker> JPEGDecoder::markers() const
{
    std::vector<JPEGMarker> result;
    if (!m_state->created)
        return result;
    for (jpeg_saved_marker_ptr marker = m_state->cinfo.marker_list; marker; marker = marker->next)
        if (marker->data_length == marker->original_length)
            result.push_back({marker->marker, std::span<const std::uint8_t>(marker->data, marker->data_length)});
    return result;
}

std::vector<std::uint8_t> JPEGDecoder::iccProfile()
{
    std::vector<std::uint8_t> result;
    if (!m_state->created)
        return result;
    JOCTET* data = nullptr;
    unsigned int length = 0;
    if (protectedReadICC(m_state.get(), &data, &length) && data)
        result.assign(data, data + length);
    std::free(data);
    return result;
}

bool JPEGDecoder::decode(JPEGScale scale, const Recti& region, std::uint8_t* target, std::int64_t stride)
{
    State& state = *m_state;
    if (!state.created) {
        m_error = "No JPEG header was read";
        return false;
    }
    state.warnings = 0;
    state.warning[0] = 0;
    state.message[0] = 0;
    const bool ok = protectedDecode(&state, scale.num * 8 / scale.denom, region.xmin(), region.ymin(), region.width(),
                                    region.height(), target, stride);
    m_warning = state.warning;
    if (!ok) {
        m_error = state.message;
        // The decompressor is unusable after a failed decode.
        destroy(state);
    }
    return ok;
}

int JPEGDecoder::warningCount() const
{
    return m_state->warnings;
}

} // namespace quillo
