/*
 * Drives libjpeg through two C-style functions, one for the header and one for the pixels, each
 * arming the jump target that the library's error exit returns to. readHeader builds a fresh
 * decompressor, installs a reader for three kinds of APP segment and fills the header info. The
 * markers and the ICC profile are then served from the segments kept on the way, and decode writes
 * a region's rows into the caller's memory. The callbacks reach the shared State through
 * client_data. A successful decode drops the parsed header, so another decode needs readHeader
 * first.
 */
#include "imageio/jpeg/JPEGDecoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

#include "imageio/jpeg/JPEGMetadata.h"

namespace quillo {

// The library's structures and the jump target of its error exits. The
// functions that set the jump target hold no object with a destructor, so
// a jump out of the library skips nothing.
struct JPEGDecoder::State {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errorManager{};
    jpeg_progress_mgr progress{};
    // Valid only while the function that called setjmp on it is still running, so each protected
    // function arms it anew before its first library call.
    std::jmp_buf jump{};
    bool created = false;
    bool sawEndOfInput = false;
    int warnings = 0;
    char message[JMSG_LENGTH_MAX] = {};
    char warning[JMSG_LENGTH_MAX] = {};
    // The input, and the segments kept from it in file order.
    const std::uint8_t* begin = nullptr;
    const std::uint8_t* end = nullptr;
    bool keepMetadata = false;
    std::vector<JPEGMarker> kept;
    JPEGMetadataSegments metadataSegments;
    // Counts ICC segments seen, also the one that exceeds the bound and is not kept; that excess
    // is how iccProfile knows to refuse.
    int iccSegments = 0;
};

namespace {

using State = JPEGDecoder::State;

State& stateOf(j_common_ptr cinfo)
{
    return *static_cast<State*>(cinfo->client_data);
}

// libjpeg requires that this does not return. The text is formatted before the jump, while the
// error's parameters are still in the manager.
[[noreturn]] void errorExit(j_common_ptr cinfo)
{
    State& state = stateOf(cinfo);
    (*cinfo->err->format_message)(cinfo, state.message);
    std::longjmp(state.jump, 1);
}

// Negative levels are warnings about damaged data that the library carries on from. Only the first
// text is kept, since later ones are often consequences of it; the end of input is flagged
// separately because readHeader treats it as failure.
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

// The library calls this while it works through the input, including when jpeg_start_decompress
// absorbs a multi-scan file. Scan 1000 passes and scan 1001 jumps out, which bounds the time a
// small file with very many scans can take.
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

constexpr std::uint8_t iccSignature[] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
// 12 signature bytes including the final zero, then the segment number and the segment count: 14
// in all.
constexpr std::size_t iccHeaderSize = sizeof iccSignature + 2;

// The size test also guarantees that iccProfile can read the two bytes after the signature of each
// kept segment.
bool isICCSegment(std::span<const std::uint8_t> data)
{
    return data.size() >= iccHeaderSize && std::memcmp(data.data(), iccSignature, sizeof iccSignature) == 0;
}

// Keeps a complete segment when its kind is wanted and the bound allows.
void keepSegment(State& state, int code, std::span<const std::uint8_t> data)
{
    // ICC segments are kept even without keepMetadata. The count rises only for real ICC segments,
    // because the signature is tested first.
    if (code == JPEG_APP0 + 2) {
        if (!isICCSegment(data) || ++state.iccSegments > JPEGDecoder::maxICCSegments)
            return;
    } else if (!state.keepMetadata || !state.metadataSegments.keep(code, data)) {
        return;
    }
    // An exception must not travel through the library's C frames, so it is caught here. The jump
    // waits until the handler has been left, hence the flag.
    bool stored = true;
    try {
        state.kept.push_back({code, data});
    } catch (const std::bad_alloc&) {
        stored = false;
    }
    if (!stored) {
        std::snprintf(state.message, sizeof state.message, "Out of memory keeping JPEG segments");
        std::longjmp(state.jump, 1);
    }
}

// Reads an APP1, APP2 or APP13 segment in place of libjpeg, whose own
// saving appends each segment by walking the whole list. The segment's
// bytes stay in the input and are referred to, not copied.
boolean readSegment(j_decompress_ptr cinfo)
{
    State& state = stateOf(reinterpret_cast<j_common_ptr>(cinfo));
    jpeg_source_mgr* source = cinfo->src;
    unsigned int length = 0;
    for (int i = 0; i < 2; ++i) {
        if (source->bytes_in_buffer == 0 && !(*source->fill_input_buffer)(cinfo))
            return FALSE;
        // The length is big-endian and counts its own two bytes: 0x01 0x0E gives 270, so 268 bytes
        // of payload follow.
        length = length << 8 | *source->next_input_byte++;
        --source->bytes_in_buffer;
    }
    if (length <= 2)
        return TRUE;
    const std::size_t payload = length - 2;
    // Skipping past the end makes the memory source warn about the end of input, which sets
    // sawEndOfInput and so makes readHeader fail.
    if (payload > source->bytes_in_buffer) {
        // Cut off: the source reports the end of the input.
        (*source->skip_input_data)(cinfo, static_cast<long>(payload));
        return TRUE;
    }
    const std::uint8_t* data = source->next_input_byte;
    // The source must be moved past the payload whether or not the segment is kept, or the library
    // would look for the next marker inside it. The range test then keeps only spans within the
    // caller's bytes, since an exhausted source reads from a buffer of its own.
    source->next_input_byte += payload;
    source->bytes_in_buffer -= payload;
    if (data >= state.begin && payload <= static_cast<std::size_t>(state.end - data))
        keepSegment(state, cinfo->unread_marker, {data, payload});
    return TRUE;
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
    // The error manager and client_data are set before jpeg_create_decompress, because creation
    // can already report an error; the library preserves both when it clears the structure. The
    // limit, monitor, source and marker readers need the created object, and all must be in place
    // before the header is read.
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
    state->begin = data;
    state->end = data + size;
    state->keepMetadata = saveMetadata;
    for (const int code : {JPEG_APP0 + 1, JPEG_APP0 + 2, JPEG_APP0 + 13})
        jpeg_set_marker_processor(&state->cinfo, code, readSegment);
    return jpeg_read_header(&state->cinfo, TRUE) == JPEG_HEADER_OK;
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
    // libjpeg moves the left edge down to a block boundary and widens the row to match. Unless x
    // was aligned already, rows would be wider than the region and run past the target's width, so
    // any adjustment is refused.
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
    // The library may deliver fewer rows than asked, so progress follows its count. For h = 40 the
    // requests are at most 16 rows each, and a count of 0 has to end the loop or it would never
    // finish.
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
    // Finishing normally is an error while rows below the region remain unread; aborting accepts
    // that and releases the per-image memory.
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
    state.kept.clear();
    state.metadataSegments = {};
    state.iccSegments = 0;
    m_info = {};
    m_error.clear();
    m_warning.clear();

    bool ok = protectedReadHeader(&state, bytes.data(), bytes.size(), saveMetadata);
    // Running out of input is only a warning to the library, which may still report a good header.
    // It is turned into a failure here, with the first warning as its text.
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
    // A largest sampling factor of 2 gives 16 pixels, a factor of 1 gives 8.
    m_info.mcuWidth = 8 * std::max(1, cinfo.max_h_samp_factor);
    m_info.progressive = cinfo.progressive_mode;
    m_info.dataBytes = cinfo.src ? cinfo.src->bytes_in_buffer : 0;
    return true;
}

// Empty after a failed decode too, since that destroys the decompressor. The spans point into the
// bytes given to readHeader.
std::vector<JPEGMarker> JPEGDecoder::markers() const
{
    return m_state->created ? m_state->kept : std::vector<JPEGMarker>{};
}

// The segments carry their number (from 1) and the count of segments; the
// profile is refused when one is missing, repeated or the counts differ.
std::vector<std::uint8_t> JPEGDecoder::iccProfile()
{
    std::vector<std::uint8_t> result;
    if (!m_state->created || m_state->iccSegments > maxICCSegments)
        return result;
    // Indexed by segment number from 1, hence the extra slot. Segments may therefore arrive in any
    // order: 2, 1, 3 of 3 is joined as 1, 2, 3.
    std::span<const std::uint8_t> parts[maxICCSegments + 1];
    bool present[maxICCSegments + 1] = {};
    int count = 0;
    std::size_t total = 0;
    for (const JPEGMarker& marker : m_state->kept) {
        if (marker.code != JPEG_APP0 + 2)
            continue;
        const int sequence = marker.data[sizeof iccSignature];
        const int segments = marker.data[sizeof iccSignature + 1];
        // The first segment sets the expected count. If it announces 0, its own number fails the
        // range test below and the profile is refused.
        if (count == 0)
            count = segments;
        if (segments != count || sequence < 1 || sequence > count || present[sequence])
            return result;
        present[sequence] = true;
        parts[sequence] = marker.data.subspan(iccHeaderSize);
        total += parts[sequence].size();
    }
    for (int i = 1; i <= count; ++i)
        if (!present[i])
            return result;
    result.reserve(total);
    for (int i = 1; i <= count; ++i)
        result.insert(result.end(), parts[i].begin(), parts[i].end());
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
    // The library scales in eighths: 1/2 becomes 4, and 1/1 becomes 8. The division is
    // whole-number, so a scale that is not a multiple of 1/8 would be rounded down.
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
