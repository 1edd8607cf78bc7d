/*
 * Decodes a JPEG XL file held in memory by answering libjxl's events. Loading checks the
 * signature, obtains the bytes and passes them to a decode object, whose loop calls one handler
 * per event. The basic info fixes size and channels and allocates the image, the colour event
 * fetches the profile, and the buffer event lends the image's memory to libjxl. Box events gather
 * metadata alongside. Success completes the last box, fits the picture and converts its colours.
 * The buffer handler depends on the basic info having come first, since without an image it fails.
 */
#include "imageio/jxl/JXLImageFormat.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <jxl/decode.h>
// libjxl 0.7 declares JxlColorEncodingSetToSRGB with the encoder.
#include <jxl/encode.h>

#include "base/image/colour/ColorProfile.h"
#include "core/log/Log.h"
#include "imageio/ColorFormatConversion.h"
#include "imageio/MetadataDelivery.h"
#include "imageio/freeimage/DecodedImageFitting.h"
#include "imageio/jxl/JXLBoxBuffer.h"
#include "imageio/jxl/JXLMetadataBoxes.h"

namespace quillo {
namespace {

constexpr LogChannel logger("nurvel.imaging.formats.jxl");

// The first box of the container form. A bare codestream has no such box and begins with FF 0A
// instead.
constexpr std::uint8_t containerSignature[12] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};

struct DecoderDeleter {
    void operator()(JxlDecoder* decoder) const { JxlDecoderDestroy(decoder); }
};
using DecoderPtr = std::unique_ptr<JxlDecoder, DecoderDeleter>;

// Names the statuses that the decode loop has no case for; others are printed as their number.
std::string statusName(JxlDecoderStatus status)
{
    switch (status) {
    case JXL_DEC_NEED_PREVIEW_OUT_BUFFER:
        return "JXL_DEC_NEED_PREVIEW_OUT_BUFFER";
    case JXL_DEC_NEED_DC_OUT_BUFFER:
        return "JXL_DEC_NEED_DC_OUT_BUFFER";
    case JXL_DEC_JPEG_NEED_MORE_OUTPUT:
        return "JXL_DEC_JPEG_NEED_MORE_OUTPUT";
    case JXL_DEC_EXTENSIONS:
        return "JXL_DEC_EXTENSIONS";
    case JXL_DEC_FRAME:
        return "JXL_DEC_FRAME";
    case JXL_DEC_DC_IMAGE:
        return "JXL_DEC_DC_IMAGE";
    case JXL_DEC_JPEG_RECONSTRUCTION:
        return "JXL_DEC_JPEG_RECONSTRUCTION";
    case JXL_DEC_FRAME_PROGRESSION:
        return "JXL_DEC_FRAME_PROGRESSION";
    default:
        return std::to_string(static_cast<int>(status));
    }
}

// One decode of a whole file held in memory.
class Decode {
public:
    // Only references are stored, so the file's bytes, sink, settings and result must outlive the
    // decode.
    Decode(std::span<const std::uint8_t> data, MetadataSink& metadata, const ImageLoadSettings& settings,
           ImageLoadResult& result)
        : m_data(data), m_metadata(metadata), m_settings(settings), m_result(result)
    {
    }

    ImageIOStatus run()
    {
        m_decoder.reset(JxlDecoderCreate(nullptr));
        if (!m_decoder) {
            logger.error("JxlDecoderCreate failed");
            return ImageIOStatus::error;
        }
        JxlDecoder* dec = m_decoder.get();
        // Pixels stay as stored because basicInfo passes the orientation on as metadata. If libjxl
        // turned them too, a reader applying that field would turn the picture twice.
        JxlDecoderSetKeepOrientation(dec, JXL_TRUE);
        const bool readsBoxes = m_metadata.wantsMetadata();
        int events = JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING;
        if (m_settings.isAllowed(ImageRepresentation::full))
            events |= JXL_DEC_FULL_IMAGE;
        if (readsBoxes)
            events |= JXL_DEC_BOX;
        if (JxlDecoderSubscribeEvents(dec, events) != JXL_DEC_SUCCESS) {
            logger.error("JxlDecoderSubscribeEvents failed");
            return ImageIOStatus::error;
        }
        // Provisional values: basicInfo sets the real channel count and row alignment before the
        // format is used for a buffer.
        m_format = {4, JXL_TYPE_FLOAT16, JXL_NATIVE_ENDIAN, 16};
        if (JxlDecoderSetInput(dec, m_data.data(), m_data.size()) != JXL_DEC_SUCCESS) {
            logger.error("JxlDecoderSetInput failed");
            return ImageIOStatus::error;
        }
        // The whole file has been handed over, so libjxl is told that nothing follows. A later
        // request for more input therefore means that the file is cut off.
        JxlDecoderCloseInput(dec);
        // Metadata boxes may be Brotli-compressed; with this set, the chunks receive the unpacked
        // content.
        if (readsBoxes && JxlDecoderSetDecompressBoxes(dec, JXL_TRUE) != JXL_DEC_SUCCESS)
            return ImageIOStatus::error;

        for (;;) {
            const JxlDecoderStatus status = JxlDecoderProcessInput(dec);
            ImageIOStatus step = ImageIOStatus::ok;
            switch (status) {
            case JXL_DEC_BASIC_INFO:
                step = basicInfo();
                break;
            case JXL_DEC_COLOR_ENCODING:
                step = colorEncoding();
                break;
            case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
                step = outputBuffer();
                break;
            // Nothing to do: the pixels were written straight into the buffer set earlier.
            case JXL_DEC_FULL_IMAGE:
            case JXL_DEC_PREVIEW_IMAGE:
                break;
            case JXL_DEC_BOX:
                boxStarts();
                break;
            case JXL_DEC_BOX_NEED_MORE_OUTPUT:
                boxGrows();
                break;
            case JXL_DEC_SUCCESS:
                // No further box event follows the last box, so its content is delivered here.
                finishBox();
                return finish();
            case JXL_DEC_ERROR:
                logger.error("Decoder error");
                return ImageIOStatus::formatError;
            case JXL_DEC_NEED_MORE_INPUT:
                logger.error("File too short");
                return ImageIOStatus::formatError;
            default:
                logger.error("Unknown decoder status: {}", statusName(status));
                return ImageIOStatus::error;
            }
            if (step != ImageIOStatus::ok)
                return step;
        }
    }

private:
    ImageIOStatus basicInfo()
    {
        if (JxlDecoderGetBasicInfo(m_decoder.get(), &m_info) != JXL_DEC_SUCCESS) {
            logger.error("JxlDecoderGetBasicInfo failed");
            return ImageIOStatus::error;
        }
        // The upper bound lets both dimensions fit the int components of m_size.
        if (m_info.xsize == 0 || m_info.ysize == 0 || m_info.xsize > 0x7FFFFFFF || m_info.ysize > 0x7FFFFFFF) {
            logger.error("Invalid image size {} x {}", m_info.xsize, m_info.ysize);
            return ImageIOStatus::formatError;
        }
        m_size = Vector2i(int(m_info.xsize), int(m_info.ysize));
        m_format.num_channels = m_info.alpha_bits != 0 ? 4 : 3;
        if (m_metadata.wantsMetadata()) {
            deliverImageSize(m_metadata, m_info.xsize, m_info.ysize);
            const auto orientation = static_cast<std::uint16_t>(JXLImageFormat::toExifOrientation(m_info.orientation));
            // The two bytes are laid out low byte first by hand, to match the byte order passed
            // along on any machine: orientation 6 becomes 06 00.
            const std::uint8_t bytes[2] = {std::uint8_t(orientation), std::uint8_t(orientation >> 8)};
            m_metadata.set(metadata_fields::orientation, bytes, Endian::littleEndian);
        }
        if (m_settings.isAllowed(ImageRepresentation::full)) {
            // A half-float channel takes 2 bytes, so 4000 x 3000 with alpha needs 96,000,000. This
            // is weighed before the image memory is taken.
            const std::uint64_t bytes = std::uint64_t(m_info.xsize) * m_info.ysize * m_format.num_channels * 2;
            // The allowance grows with the file's size. Its fixed minimum leaves room for small
            // files, since flat pictures compress very far.
            const std::uint64_t expandable = std::max(JXLImageFormat::minExpansionAllowance,
                                                      m_data.size() * JXLImageFormat::maxExpansionRatio);
            if (bytes > JXLImageFormat::maxDecodedBytes || bytes > expandable) {
                logger.error("Image too large to be decoded: {} x {}", m_info.xsize, m_info.ysize);
                return ImageIOStatus::error;
            }
            m_image = CountedRef<ImageBuffer>::create(
                m_size, m_format.num_channels == 4 ? PixelFormat::rgba64f : PixelFormat::rgb48f);
            // libjxl rounds the length of a row up to a multiple of this value. Using the image's
            // own stride makes both agree on where rows begin: 101 RGB pixels fill 606 bytes, and
            // with a stride of 608 the next row starts at 608.
            m_format.align = static_cast<std::size_t>(m_image->stride().x());
        }
        return ImageIOStatus::ok;
    }

    ImageIOStatus colorEncoding()
    {
        JxlDecoder* dec = m_decoder.get();
        // libjxl 0.7 takes the preference only once the colour encoding is known.
        if (!m_info.uses_original_profile && (m_info.num_color_channels == 1 || m_info.num_color_channels == 3)) {
            // Pixels not kept in their original profile can be rendered to a requested space, so
            // sRGB is asked for, in its grey form for one colour channel. The outcome is not
            // checked because the profile fetched below describes the pixels libjxl will actually
            // deliver.
            JxlColorEncoding encoding{};
            JxlColorEncodingSetToSRGB(&encoding, m_info.num_color_channels == 1 ? JXL_TRUE : JXL_FALSE);
            JxlDecoderSetPreferredColorProfile(dec, &encoding);
        }
        std::size_t iccSize = 0;
        if (JxlDecoderGetICCProfileSize(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &iccSize) != JXL_DEC_SUCCESS) {
            logger.error("JxlDecoderGetICCProfileSize failed");
            return ImageIOStatus::error;
        }
        // The size is bounded before memory is taken for it. The extra 1 MiB allows for a profile
        // larger than a small file: 500 bytes of data permit up to 1,049,076.
        if (iccSize > maxICCDataSize || iccSize > m_data.size() + (std::size_t(1) << 20)) {
            logger.error("JxlDecoderGetICCProfileSize failed");
            return ImageIOStatus::error;
        }
        m_icc.resize(iccSize);
        if (JxlDecoderGetColorAsICCProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, m_icc.data(), m_icc.size())
            != JXL_DEC_SUCCESS) {
            logger.error("JxlDecoderGetColorAsICCProfile failed\n");
            return ImageIOStatus::error;
        }
        return ImageIOStatus::ok;
    }

    ImageIOStatus outputBuffer()
    {
        JxlDecoder* dec = m_decoder.get();
        std::size_t needed = 0;
        if (JxlDecoderImageOutBufferSize(dec, &m_format, &needed) != JXL_DEC_SUCCESS) {
            logger.error("JxlDecoderImageOutBufferSize failed");
            return ImageIOStatus::error;
        }
        // There is no image when the full picture was not allowed. The size comparison keeps
        // libjxl from being given less memory than it asks for.
        if (!m_image || needed > m_image->data().size()) {
            logger.error("Invalid out buffer size {}/{} ({} {}/{}) buffer_stride={}", needed,
                         m_image ? m_image->data().size() : 0, m_size, m_format.num_channels,
                         m_image ? pixelFormatName(m_image->pixelFormat()) : "none",
                         m_image ? m_image->stride().x() : 0);
            return ImageIOStatus::error;
        }
        // libjxl keeps this pointer and writes through it in later ProcessInput calls, so the
        // image's memory must stay in place until decoding ends.
        if (JxlDecoderSetImageOutBuffer(dec, &m_format, m_image->data().data(), m_image->data().size())
            != JXL_DEC_SUCCESS) {
            logger.error("JxlDecoderSetImageOutBuffer failed");
            return ImageIOStatus::error;
        }
        return ImageIOStatus::ok;
    }

    // A box's content is complete when the next box begins or the file ends.
    void boxStarts()
    {
        JxlDecoder* dec = m_decoder.get();
        // This comes before the type is replaced, as the previous box is still delivered under
        // m_currentBox, and its buffer must be released before another is set.
        finishBox();
        JxlBoxType type = {char(0xFF), char(0xFF), char(0xFF), char(0xFF)};
        // JXL_TRUE asks for the type inside a compressed box, which matches the unpacked content
        // being collected.
        JxlDecoderGetBoxType(dec, type, JXL_TRUE);
        std::memcpy(m_currentBox.data(), type, 4);
        // A box that is not wanted gets no buffer, and libjxl then passes over its content.
        if (collectsJXLBox(m_metadata, m_currentBox))
            if (std::uint8_t* chunk = m_boxBuffer.getOutputChunk())
                JxlDecoderSetBoxBuffer(dec, chunk, JXLBoxBuffer::chunkSize);
    }

    void boxGrows()
    {
        JxlDecoder* dec = m_decoder.get();
        // libjxl needs the old chunk released before it accepts a new one, and the release returns
        // the unwritten byte count that commit needs. After a drop no new chunk is set, but
        // hasData stays true, so finishBox still clears the state for the next box.
        if (!m_boxBuffer.hasData() || !m_boxBuffer.commit(JxlDecoderReleaseBoxBuffer(dec))) {
            m_boxBuffer.drop();
            return;
        }
        // The default cap holds 256 chunks of 262144 bytes; a request for one more returns null.
        if (std::uint8_t* chunk = m_boxBuffer.getOutputChunk()) {
            JxlDecoderSetBoxBuffer(dec, chunk, JXLBoxBuffer::chunkSize);
        } else {
            logger.diagnostic("Metadata box {} larger than {} bytes ignored", std::string_view(m_currentBox.data(), 4),
                              JXLBoxBuffer::defaultCap);
            m_boxBuffer.drop();
        }
    }

    void finishBox()
    {
        if (!m_boxBuffer.hasData())
            return;
        // The buffer is released even for a dropped box, so that libjxl holds no pointer into
        // memory the next box will reuse.
        const std::size_t unwritten = JxlDecoderReleaseBoxBuffer(m_decoder.get());
        const bool complete = !m_boxBuffer.dropped() && m_boxBuffer.commit(unwritten);
        try {
            if (complete)
                processJXLBox(m_metadata, m_currentBox, m_boxBuffer.data());
        } catch (...) {
            // Delivery may throw. The buffer is cleared on that path too, and the exception goes
            // on to the caller.
            m_boxBuffer.reset();
            throw;
        }
        m_boxBuffer.reset();
    }

    ImageIOStatus finish()
    {
        // When only metadata or the size was wanted there is no image, and the size from the
        // header takes its place.
        const Vector2i size = m_image ? m_image->size() : m_size;
        const FitOutcome fit = fitDecodedImage(m_image, size, m_settings, m_result,
                                               JXLImageFormat::maxDeliveredDimension, logger);
        if (fit == FitOutcome::tooLarge)
            return ImageIOStatus::error;
        if (!m_image)
            return ImageIOStatus::ok;
        m_result.image = CountedRef<ImageTile>::create(m_image, ImageRenderFlags{});
        const ColorProfile srgb = createSRGBProfile();
        ColorProfile source;
        // The file's profile comes first, then the caller's default, then sRGB. The first and last
        // also carry whether colours are already multiplied by alpha, which the conversion has to
        // know.
        if (!m_icc.empty()) {
            source = createProfileFromICC(m_icc, m_info.alpha_premultiplied != 0);
        } else if (m_settings.defaultColorProfile) {
            source = m_settings.defaultColorProfile();
        } else {
            source = m_info.alpha_premultiplied ? createSRGBPremultipliedProfile() : srgb;
        }
        convertColorFormat(m_result.image, source, m_settings.colorFormat, srgb);
        return ImageIOStatus::ok;
    }

    std::span<const std::uint8_t> m_data;
    MetadataSink& m_metadata;
    const ImageLoadSettings& m_settings;
    ImageLoadResult& m_result;
    DecoderPtr m_decoder;
    // Filled by basicInfo and read by the colour and finishing steps.
    JxlBasicInfo m_info{};
    JxlPixelFormat m_format{};
    std::vector<std::uint8_t> m_icc;
    Vector2i m_size;
    // Stays null unless the full picture is allowed.
    CountedRef<ImageBuffer> m_image;
    JXLBoxBuffer m_boxBuffer;
    JXLBoxType m_currentBox = {char(0xFF), char(0xFF), char(0xFF), char(0xFF)};
};

} // namespace

ExifOrientation JXLImageFormat::toExifOrientation(std::uint32_t orientation)
{
    // Both standards number these orientations alike, so 6 stays 6; 1 and values out of range,
    // such as 0 or 9, become normal.
    if (orientation >= 2 && orientation <= 8)
        return static_cast<ExifOrientation>(orientation);
    return ExifOrientation::normal;
}

ImageIOStatus JXLImageFormat::load(ImageInputStream& stream, std::string_view, MetadataSink& metadata,
                                   const ImageLoadSettings& settings, ImageLoadResult& result)
{
    // Declared outside the try block because data may point into it and must remain valid
    // throughout the decode.
    std::vector<std::uint8_t> owned;
    std::span<const std::uint8_t> data;
    try {
        const std::uint64_t size = stream.size();
        // The container signature alone is 12 bytes; no shorter file is a whole image.
        if (size < 12)
            return ImageIOStatus::unsupportedFormat;
        std::uint8_t header[12];
        stream.seek(0);
        stream.readExactly(header);
        // Back to the start, since the full read below takes the file from its first byte.
        stream.seek(0);
        const bool codestream = header[0] == 0xFF && header[1] == 0x0A;
        if (!codestream && std::memcmp(header, containerSignature, 12) != 0)
            return ImageIOStatus::unsupportedFormat;
        // Tested after the signature, so a large file of another format is reported as
        // unsupported, not as an error.
        if (size > maxFileBytes) {
            logger.error("File too large to be decoded: {} bytes", size);
            return ImageIOStatus::error;
        }
        if (const auto bytes = stream.contiguousBytes()) {
            data = *bytes;
        } else {
            owned.resize(static_cast<std::size_t>(size));
            stream.readExactly(owned);
            data = owned;
        }
    } catch (const std::exception& e) {
        // A failed allocation for the file's bytes also ends here and is reported as an I/O error.
        logger.failure(LogLevel::debug, "Failed to read JPEG XL file", e);
        return ImageIOStatus::ioError;
    }
    // Runs outside the try block, so an exception thrown while decoding reaches the caller
    // unchanged.
    return Decode(data, metadata, settings, result).run();
}

} // namespace quillo
