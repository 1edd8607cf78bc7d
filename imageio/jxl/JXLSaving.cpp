// Saving one frame as JPEG XL: the buffer's own sample type, lossless at
// quality 100, otherwise a distance from the quality; the given profile or
// sRGB. The file is encoded in memory and written in one piece.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <jxl/encode.h>

#include "core/log/Log.h"
#include "core/text/AsciiCase.h"
#include "imageio/jxl/JXLImageFormat.h"

namespace quillo {
namespace {

constexpr LogChannel logger("nurvel.imaging.formats.jxl");

// Lets the early error returns in save release the encoder, and with it the frame settings it
// owns.
struct EncoderDeleter {
    void operator()(JxlEncoder* encoder) const { JxlEncoderDestroy(encoder); }
};

// Describes interleaved samples in native byte order, with alignment 0 meaning rows without
// padding. On false the layout is already overwritten but has no channel count, so it must not be
// used.
bool pixelLayout(PixelFormat format, JxlPixelFormat& layout)
{
    layout = {0, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    switch (format) {
    case PixelFormat::rgb24u:
    case PixelFormat::rgba32u:
        layout.data_type = JXL_TYPE_UINT8;
        break;
    case PixelFormat::rgb48u:
    case PixelFormat::rgba64u:
        layout.data_type = JXL_TYPE_UINT16;
        break;
    case PixelFormat::rgb48f:
    case PixelFormat::rgba64f:
        layout.data_type = JXL_TYPE_FLOAT16;
        break;
    case PixelFormat::rgb96f:
    case PixelFormat::rgba128f:
        layout.data_type = JXL_TYPE_FLOAT;
        break;
    default:
        return false;
    }
    // Alpha is counted here because it is interleaved with the colours: 4 for RGBA, although the
    // basic info lists it separately.
    layout.num_channels = componentCount(format);
    return true;
}

// The switch has no default, so a value outside the listed ones reaches the final return.
std::string_view encoderErrorName(JxlEncoderError error)
{
    switch (error) {
    case JXL_ENC_ERR_OK:
        return "JXL_ENC_ERR_OK";
    case JXL_ENC_ERR_GENERIC:
        return "JXL_ENC_ERR_GENERIC";
    case JXL_ENC_ERR_OOM:
        return "JXL_ENC_ERR_OOM";
    case JXL_ENC_ERR_JBRD:
        return "JXL_ENC_ERR_JBRD";
    case JXL_ENC_ERR_BAD_INPUT:
        return "JXL_ENC_ERR_BAD_INPUT";
    case JXL_ENC_ERR_NOT_SUPPORTED:
        return "JXL_ENC_ERR_NOT_SUPPORTED";
    case JXL_ENC_ERR_API_USAGE:
        return "JXL_ENC_ERR_API_USAGE";
    }
    return "JXL_ENC_ERR_UNKNOWN";
}

} // namespace

// Linear from 15 at quality 0 down to 0 at 99; quality 90 gives 15 * (1 - 90 / 99), about 1.36.
// Values outside 0 to 99 are clamped first, and q is a double so that the division keeps its
// fraction.
float JXLImageFormat::distanceForQuality(int quality)
{
    const double q = std::clamp(quality, 0, 99);
    return static_cast<float>(15.0 * (1.0 - q / 99.0));
}

// libjxl dictates the order: basic info, colour description, frame settings, pixels, closing the
// input, then draining the output. A wrong extension returns unsupportedFormat; the later failures
// are logged and return error. The metadata map is not used.
ImageIOStatus JXLImageFormat::save(CountedRef<const ImageBuffer> image, ImageOutputStream& stream,
                                   std::string_view extension, const ImageSaveSettings& settings, const MetadataMap&)
{
    if (!equalsIgnoringCase(extension, "jxl"))
        return ImageIOStatus::unsupportedFormat;
    std::unique_ptr<JxlEncoder, EncoderDeleter> encoderHandle(JxlEncoderCreate(nullptr));
    JxlEncoder* encoder = encoderHandle.get();
    if (!encoder) {
        logger.error("JxlEncoderCreate failed");
        return ImageIOStatus::error;
    }
    const PixelFormat format = image->pixelFormat();
    JxlPixelFormat layout;
    if (!pixelLayout(format, layout)) {
        logger.error("JXL unsupported pixel format: {}", pixelFormatName(format));
        return ImageIOStatus::error;
    }
    // Exactly 100 selects lossless coding; other values go through distanceForQuality.
    const bool lossless = settings.quality == 100;
    const bool alpha = hasAlpha(format);
    // pixelSize is in bytes, so a four-component pixel of 8 bytes gives 8 * 8 / 4 = 16 bits per
    // sample.
    const unsigned bits = pixelSize(format) * 8 / componentCount(format);
    // The exponent widths of IEEE single and half floats; 0 tells libjxl that the samples are
    // integers.
    const unsigned exponentBits = componentType(format) == ComponentType::float32   ? 8
                                  : componentType(format) == ComponentType::float16 ? 5
                                                                                    : 0;
    JxlBasicInfo info;
    // Fills every field with libjxl's defaults, so it has to come before the assignments below.
    JxlEncoderInitBasicInfo(&info);
    info.have_container = JXL_TRUE;
    info.xsize = static_cast<std::uint32_t>(image->width());
    info.ysize = static_cast<std::uint32_t>(image->height());
    // libjxl counts alpha as an extra channel, not a colour: RGBA becomes 3 colour channels plus 1
    // extra.
    info.num_color_channels = componentCount(format) - (alpha ? 1 : 0);
    info.bits_per_sample = bits;
    info.exponent_bits_per_sample = exponentBits;
    if (alpha) {
        // The alpha channel keeps the samples' own precision.
        info.num_extra_channels = 1;
        info.alpha_bits = bits;
        info.alpha_exponent_bits = exponentBits;
    }
    // Lossless coding needs the pixels' own colour space.
    info.uses_original_profile = settings.colorProfile || lossless ? JXL_TRUE : JXL_FALSE;
    // libjxl 0.7 writes the container only when asked; have_container is informative there.
    JxlEncoderUseContainer(encoder, JXL_TRUE);
    if (JxlEncoderSetBasicInfo(encoder, &info) != JXL_ENC_SUCCESS) {
        logger.error("JxlEncoderSetBasicInfo failed");
        return ImageIOStatus::error;
    }
    bool described = false;
    if (settings.colorProfile) {
        const std::vector<std::uint8_t> icc = settings.colorProfile->iccData();
        described = JxlEncoderSetICCProfile(encoder, icc.data(), icc.size()) == JXL_ENC_SUCCESS;
        if (!described)
            logger.warn("Failed to assign ICC profile to JXL image");
    }
    if (!settings.colorProfile) {
        JxlColorEncoding encoding;
        // JXL_FALSE asks for colour rather than greyscale, matching the three colour channels
        // declared above.
        JxlColorEncodingSetToSRGB(&encoding, JXL_FALSE);
        if (JxlEncoderSetColorEncoding(encoder, &encoding) != JXL_ENC_SUCCESS) {
            logger.error("JxlEncoderSetColorEncoding failed");
            return ImageIOStatus::error;
        }
    }
    // The encoder owns these settings, so they are not freed here.
    JxlEncoderFrameSettings* frame = JxlEncoderFrameSettingsCreate(encoder, nullptr);
    // Effort trades encoding time against file size and is separate from the quality setting.
    JxlEncoderFrameSettingsSetOption(frame, JXL_ENC_FRAME_SETTING_EFFORT, 5);
    if (lossless)
        JxlEncoderSetFrameLossless(frame, JXL_TRUE);
    else
        JxlEncoderSetFrameDistance(frame, distanceForQuality(settings.quality));

    // The encoder takes packed rows: a strided buffer is repacked first.
    const std::size_t rowBytes = std::size_t(image->width()) * pixelSize(format);
    // Declared at function level because the pixels span may point into it until the frame has
    // been added.
    std::vector<std::uint8_t> packed;
    std::span<const std::uint8_t> pixels = image->data();
    // With 3-byte pixels and a width of 101 a row holds 303 bytes; a stride of 304 means one
    // padding byte, which would shift each following row if passed on as packed. A negative stride
    // would become a huge value in the cast and so also take the copying branch.
    if (image->height() > 0 && static_cast<std::size_t>(image->stride().x()) != rowBytes) {
        packed.resize(rowBytes * std::size_t(image->height()));
        for (int y = 0; y < image->height(); ++y)
            std::memcpy(packed.data() + rowBytes * std::size_t(y), image->getScanline(y).data(), rowBytes);
        pixels = packed;
    } else {
        // Cuts off bytes after the last row. The minimum is needed because first() must not be
        // asked for more than the span holds.
        pixels = pixels.first(std::min(pixels.size(), rowBytes * std::size_t(image->height())));
    }
    if (JxlEncoderAddImageFrame(frame, &layout, pixels.data(), pixels.size()) != JXL_ENC_SUCCESS) {
        logger.error("JxlEncoderAddImageFrame failed: {}", encoderErrorName(JxlEncoderGetError(encoder)));
        return ImageIOStatus::error;
    }
    // Tells the encoder that no more frames follow; without it the encoder could not finish the
    // file.
    JxlEncoderCloseInput(encoder);

    std::vector<std::uint8_t> output(64);
    std::uint8_t* next = output.data();
    std::size_t room = output.size();
    JxlEncoderStatus status = JxlEncoderProcessOutput(encoder, &next, &room);
    // The buffer doubles until the encoder stops asking for room: 64, 128, 256 bytes and so on. An
    // error status also ends the loop and is handled after it.
    while (status == JXL_ENC_NEED_MORE_OUTPUT) {
        // Taken before the resize, which may move the storage and leave next dangling. With 60 of
        // 64 bytes written, the buffer grows to 128, next points at byte 60 and room is 68.
        const std::size_t offset = static_cast<std::size_t>(next - output.data());
        output.resize(output.size() * 2);
        next = output.data() + offset;
        room = output.size() - offset;
        status = JxlEncoderProcessOutput(encoder, &next, &room);
    }
    // Drops the unused tail, so that the file ends at the last byte the encoder wrote.
    output.resize(static_cast<std::size_t>(next - output.data()));
    if (status != JXL_ENC_SUCCESS) {
        logger.error("JxlEncoderProcessOutput failed");
        return ImageIOStatus::error;
    }
    // Reached only after the encoder has succeeded, so a failed encoding leaves the stream
    // unwritten.
    stream.write(output);
    return ImageIOStatus::ok;
}

} // namespace quillo
