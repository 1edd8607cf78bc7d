/*
 * Compresses pixels to a JPEG in memory with libjpeg, taking them either from an image buffer's
 * scanlines or from a callback that fills one row at a time. Both public overloads check their
 * input and describe the work as an EncodeJob, which encodeWith runs through protectedEncode.
 * Library errors jump back to protectedEncode, which returns false, and encodeWith turns that into
 * an exception once the library's C frames are gone.
 */
#include "imageio/jpeg/JPEGEncoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <jpeglib.h>

namespace quillo {

namespace {

// Lives in encodeWith, outside the function that sets the jump target, so its contents can still
// be read and released after a jump.
struct EncoderState {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errorManager{};
    std::jmp_buf jump{};
    bool created = false;
    // Null with size 0 tells jpeg_mem_dest to allocate the buffer itself with malloc. The pointer
    // and size are final only after jpeg_finish_compress, so the result is copied on success
    // alone.
    unsigned char* output = nullptr;
    unsigned long outputSize = 0;
    char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void encoderErrorExit(j_common_ptr cinfo)
{
    auto& state = *static_cast<EncoderState*>(cinfo->client_data);
    (*cinfo->err->format_message)(cinfo, state.message);
    std::longjmp(state.jump, 1);
}

void encoderOutputMessage(j_common_ptr) {}

// Either image is set, or rows and row are; protectedEncode chooses its loop by testing image. The
// job owns nothing, so what it points to must outlive encodeWith.
struct EncodeJob {
    int width;
    int height;
    int components;
    J_COLOR_SPACE colorSpace;
    // Rows come from the buffer's scanlines as they are, or from the source into "row".
    const ImageBuffer* image;
    const JPEGRowSource* rows;
    const JPEGEncodeOptions* options;
    std::uint8_t* row;
};

bool protectedEncode(EncoderState* state, const EncodeJob* job)
{
    if (setjmp(state->jump))
        return false;
    state->cinfo.err = jpeg_std_error(&state->errorManager);
    state->errorManager.error_exit = encoderErrorExit;
    state->errorManager.output_message = encoderOutputMessage;
    state->cinfo.client_data = state;
    jpeg_create_compress(&state->cinfo);
    state->created = true;
    jpeg_mem_dest(&state->cinfo, &state->output, &state->outputSize);
    j_compress_ptr cinfo = &state->cinfo;
    cinfo->image_width = static_cast<JDIMENSION>(job->width);
    cinfo->image_height = static_cast<JDIMENSION>(job->height);
    cinfo->input_components = job->components;
    cinfo->in_color_space = job->colorSpace;
    // The defaults depend on the input colour space, which must be set before, and they overwrite
    // quality and sampling, which must be set after.
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, job->options->quality, TRUE);
    // Only the first component, luma, is changed; the two chroma components keep the default 1x1.
    // A luma of 2x2 thus halves chroma both ways (4:2:0), and 4x1 leaves a quarter of the width
    // (4:1:1). Grey has no chroma to reduce.
    if (job->components == 3) {
        int h = 2;
        int v = 2;
        switch (job->options->subsampling) {
        case ImageSaveSubsampling::sample444:
            h = v = 1;
            break;
        case ImageSaveSubsampling::sample422:
            v = 1;
            break;
        case ImageSaveSubsampling::sample420:
            break;
        case ImageSaveSubsampling::sample411:
            h = 4;
            v = 1;
            break;
        }
        cinfo->comp_info[0].h_samp_factor = h;
        cinfo->comp_info[0].v_samp_factor = v;
    }
    cinfo->optimize_coding = job->options->optimize;
    if (job->options->progressive)
        jpeg_simple_progression(cinfo);
    // Extra segments can be written only between this call and the first scanline. A payload over
    // 65533 bytes does not fit a segment's length field and ends in the library's error.
    jpeg_start_compress(cinfo, TRUE);
    for (const JPEGMarkerSegment& segment : job->options->segments)
        jpeg_write_marker(cinfo, segment.code, segment.payload.data(), static_cast<unsigned int>(segment.payload.size()));
    // An empty profile has to be skipped, as the library treats zero length as an error. A long
    // one is split by the library over several numbered APP2 segments.
    if (!job->options->iccProfile.empty())
        jpeg_write_icc_profile(cinfo, job->options->iccProfile.data(),
                               static_cast<unsigned int>(job->options->iccProfile.size()));
    if (job->image) {
        // The library only reads the rows it is given.
        constexpr int batch = 16;
        JSAMPROW rows[batch];
        // A height of 40 is passed as 16, 16 and 8 rows. The memory destination never suspends, so
        // each call takes the rows it is given and the returned count is not needed.
        for (int y = 0; y < job->height; y += batch) {
            const int count = std::min(batch, job->height - y);
            for (int i = 0; i < count; ++i)
                rows[i] = const_cast<JSAMPROW>(job->image->getScanline(y + i).data());
            jpeg_write_scanlines(cinfo, rows, static_cast<JDIMENSION>(count));
        }
    } else {
        // One row buffer is enough, because the library has consumed the row by the time
        // jpeg_write_scanlines returns. The product is formed in size_t so that it cannot overflow
        // int.
        const std::size_t rowBytes = std::size_t(job->width) * job->components;
        for (int y = 0; y < job->height; ++y) {
            (*job->rows)(y, std::span(job->row, rowBytes));
            JSAMPROW row = job->row;
            jpeg_write_scanlines(cinfo, &row, 1);
        }
    }
    jpeg_finish_compress(cinfo);
    return true;
}

std::vector<std::uint8_t> encodeWith(const EncodeJob& job)
{
    EncoderState state;
    const bool ok = protectedEncode(&state, &job);
    std::vector<std::uint8_t> result;
    if (ok)
        result.assign(state.output, state.output + state.outputSize);
    // Destroying the compressor does not release the output buffer, which belongs to the caller.
    // The throw comes last, and the message is still there because it is stored in the state, not
    // in the library's memory.
    if (state.created)
        jpeg_destroy_compress(&state.cinfo);
    std::free(state.output);
    if (!ok)
        throw std::runtime_error(std::string("Failed to encode JPEG: ") + state.message);
    return result;
}

} // namespace

std::vector<std::uint8_t> encodeJPEG(
    int width, int height, int components, const JPEGRowSource& rows, const JPEGEncodeOptions& options)
{
    // Sizes above the library's own limit pass this test and come back as its error message.
    if (width < 1 || height < 1 || (components != 1 && components != 3))
        throw std::runtime_error("Cannot encode a JPEG of this size or component count");
    std::vector<std::uint8_t> row(std::size_t(width) * components);
    return encodeWith(
        {width, height, components, components == 1 ? JCS_GRAYSCALE : JCS_RGB, nullptr, &rows, &options, row.data()});
}

// The scanlines go to the library without conversion, so the colour space has to name the buffer's
// channel order exactly and the component count has to agree with it: 1 for luminance, 3
// otherwise.
std::vector<std::uint8_t> encodeJPEG(const ImageBuffer& image, const JPEGEncodeOptions& options)
{
    const PixelFormat format = image.pixelFormat();
    J_COLOR_SPACE space;
    if (format == PixelFormat::rgb24u)
        space = JCS_RGB;
    else if (format == PixelFormat::bgr24u)
        space = JCS_EXT_BGR;
    else if (format == PixelFormat::luminance8u)
        space = JCS_GRAYSCALE;
    else
        throw std::runtime_error("Cannot encode a JPEG from this pixel format");
    if (image.width() < 1 || image.height() < 1)
        throw std::runtime_error("Cannot encode a JPEG of this size or component count");
    const int components = format == PixelFormat::luminance8u ? 1 : 3;
    return encodeWith({image.width(), image.height(), components, space, &image, nullptr, &options, nullptr});
}

} // namespace quillo
