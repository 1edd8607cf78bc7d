#include "imageio/jpeg/JPEGImageFormat.h"

#include <algorithm>
#include <exception>
#include <new>
#include <vector>

#include "base/image/ImageTile.h"
#include "core/log/Log.h"
#include "imageio/ColorFormatConversion.h"
#include "imageio/MetadataDelivery.h"
#include "imageio/jpeg/JPEGDecoder.h"
#include "imageio/jpeg/JPEGMetadata.h"
#include "imageio/jpeg/JPEGScaling.h"

namespace quillo {

namespace {

constexpr LogChannel logger("nurvel.imaging.formats.turbojpeg");

// Every stream that begins with the signature is claimed.
constexpr std::uint64_t signatureSize = 3;
// An embedded thumbnail shorter than this cannot hold a JPEG header.
constexpr std::uint64_t minimumThumbnailSize = 12;
// Files over a file stream are read into memory up to this size.
constexpr std::uint64_t maxFileSize = 2ull << 30;
// Pictures of up to this many pixels are decoded whatever the data size;
// larger ones need at least one byte of data per this many pixels (far
// below what any encoder produces; a header claiming more is refused before
// any pixel memory is taken).
constexpr std::int64_t unconditionalPixels = 4 << 20;
constexpr std::int64_t maxPixelsPerDataByte = 2048;

bool plausibleSize(const JPEGHeaderInfo& info)
{
    const std::int64_t pixels = std::int64_t(info.width) * info.height;
    return pixels <= std::max<std::int64_t>(unconditionalPixels, std::int64_t(info.dataBytes) * maxPixelsPerDataByte);
}

// The bytes of the file the decoder works on: the in-memory stream's own,
// or a prefix or the whole of a file stream read into memory.
class HeldBytes {
public:
    explicit HeldBytes(ImageInputStream& stream) : m_stream(stream), m_total(stream.size()) {}

    ImageIOStatus hold(bool wholeFile)
    {
        if (const auto contiguous = m_stream.contiguousBytes()) {
            m_bytes = *contiguous;
            return ImageIOStatus::ok;
        }
        if (m_total > maxFileSize) {
            logger.error("JPEG file too large to be loaded: {} bytes", m_total);
            return ImageIOStatus::error;
        }
        const std::uint64_t count = wholeFile ? m_total : std::min<std::uint64_t>(JPEGImageFormat::headerPrefixSize, m_total);
        return readUpTo(count);
    }

    // Reads the rest of the file when only a prefix is held.
    ImageIOStatus readFull() { return whole() ? ImageIOStatus::ok : readUpTo(m_total); }

    bool whole() const { return m_bytes.size() == m_total; }
    std::span<const std::uint8_t> bytes() const { return m_bytes; }

private:
    ImageIOStatus readUpTo(std::uint64_t count)
    {
        const std::size_t held = m_owned.size();
        try {
            m_owned.resize(static_cast<std::size_t>(count));
        } catch (const std::bad_alloc&) {
            return ImageIOStatus::error;
        }
        try {
            m_stream.seek(held);
            m_stream.readExactly(std::span(m_owned).subspan(held));
        } catch (const std::exception&) {
            m_owned.resize(held);
            return ImageIOStatus::ioError;
        }
        m_bytes = m_owned;
        return ImageIOStatus::ok;
    }

    ImageInputStream& m_stream;
    std::uint64_t m_total;
    std::vector<std::uint8_t> m_owned;
    std::span<const std::uint8_t> m_bytes;
};

// Passes EXIF's fields on without its size tags: the frame header's size
// holds for a JPEG.
struct WithoutSizeFields {
    MetadataSink& target;
    bool set(MetadataField field, std::span<const std::uint8_t> bytes, Endian endian)
    {
        if (field == metadata_fields::imageWidth || field == metadata_fields::imageLength)
            return true;
        return target.set(field, bytes, endian);
    }
};

// Each block fails on its own: a damaged one loses only its fields.
void deliverMetadata(const JPEGMetadataBlocks& blocks, MetadataSink& metadata)
{
    if (!blocks.exif.empty()) {
        try {
            WithoutSizeFields filter{metadata};
            MetadataSink exifFields(filter);
            deliverExif(blocks.exif, exifFields);
        } catch (const MetadataBlockError& error) {
            logger.warn("Failed to read EXIF data: {}", error.what());
        }
    }
    if (!blocks.iptc.empty()) {
        try {
            deliverIPTC(blocks.iptc, metadata);
        } catch (const MetadataBlockError& error) {
            logger.warn("Failed to read IPTC data: {}", error.what());
        }
    }
    if (!blocks.xmp.empty())
        deliverXMPPacket(blocks.xmp, metadata);
}

// A file libjpeg refused: the metadata of its complete segments, and the
// size of a complete frame header. A file cut off before its image data
// is marked incomplete. The image stays a format error.
ImageIOStatus readSegmentsOnly(std::span<const std::uint8_t> bytes, MetadataSink& metadata, ImageLoadResult& result)
{
    const JPEGSegmentScan scan = scanJPEGSegments(bytes);
    if (scan.cutOff) {
        result.incomplete = true;
        logger.warn("JPEG data ends after {} bytes, before its image data", bytes.size());
    }
    if (!metadata.wantsMetadata())
        return ImageIOStatus::formatError;
    if (scan.width > 0 && scan.height > 0)
        deliverImageSize(metadata, static_cast<std::uint32_t>(scan.width), static_cast<std::uint32_t>(scan.height));
    deliverMetadata(findJPEGMetadataBlocks(scan.segments), metadata);
    return ImageIOStatus::formatError;
}

CountedRef<ImageBuffer> allocateBuffer(Vector2i size)
{
    try {
        return CountedRef<ImageBuffer>::create(size, PixelFormat::bgr24u);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

struct Thumbnail {
    CountedRef<ImageTile> tile;
    // The thumbnail's own embedded profile; empty when it has none.
    std::vector<std::uint8_t> iccProfile;
};

// The EXIF thumbnail at full size; none when it cannot be decoded.
Thumbnail decodeThumbnail(std::span<const std::uint8_t> bytes)
{
    JPEGDecoder decoder;
    if (bytes.size() < minimumThumbnailSize || !decoder.readHeader(bytes, false)) {
        logger.debug("Embedded thumbnail unreadable: {}", decoder.errorText());
        return {};
    }
    const JPEGHeaderInfo& info = decoder.info();
    if (info.width < 1 || info.height < 1 || info.width > JPEGImageFormat::maxDecodedDimension
        || info.height > JPEGImageFormat::maxDecodedDimension || !plausibleSize(info))
        return {};
    const Vector2i size(info.width, info.height);
    CountedRef<ImageBuffer> buffer = allocateBuffer(size);
    if (!buffer || !decoder.decode(JPEGScale{}, Recti{{0, 0}, size}, buffer->data().data(), buffer->stride()[0])) {
        logger.debug("Embedded thumbnail not decoded: {}", decoder.errorText());
        return {};
    }
    return {CountedRef<ImageTile>::create(std::move(buffer), ImageRenderFlags{}), decoder.iccProfile()};
}

} // namespace

ImageIOStatus JPEGImageFormat::load(ImageInputStream& stream, std::string_view extension, MetadataSink& metadata,
                                    const ImageLoadSettings& settings, ImageLoadResult& result)
{
    // Probe.
    if (stream.size() < signatureSize)
        return ImageIOStatus::unsupportedFormat;
    std::uint8_t signature[3];
    stream.seek(0);
    stream.readExactly(signature);
    stream.seek(0);
    if (signature[0] != 0xFF || signature[1] != 0xD8 || signature[2] != 0xFF)
        return ImageIOStatus::unsupportedFormat;

    const bool fullAllowed = settings.isAllowed(ImageRepresentation::full);
    const bool thumbnailAllowed = settings.isAllowed(ImageRepresentation::thumbnail);
    HeldBytes held(stream);
    if (const ImageIOStatus status = held.hold(fullAllowed); status != ImageIOStatus::ok)
        return status;

    // Header, with the segments metadata and thumbnails come from.
    const bool keepSegments = metadata.wantsMetadata() || thumbnailAllowed;
    JPEGDecoder decoder;
    if (!decoder.readHeader(held.bytes(), keepSegments)) {
        if (held.whole()) {
            logger.diagnostic("Failed to decompress header with full file contents available: {}", decoder.errorText());
            return readSegmentsOnly(held.bytes(), metadata, result);
        }
        logger.diagnostic("Need to read JPEG past {} after header decoding failed", held.bytes().size());
        if (const ImageIOStatus status = held.readFull(); status != ImageIOStatus::ok)
            return status;
        if (!decoder.readHeader(held.bytes(), keepSegments)) {
            logger.warn("Decompress header error: {}", decoder.errorText());
            return readSegmentsOnly(held.bytes(), metadata, result);
        }
    }
    const JPEGHeaderInfo info = decoder.info();
    if (info.width < 1 || info.height < 1) {
        logger.error("Invalid JPEG image size: {} x {}", info.width, info.height);
        return ImageIOStatus::formatError;
    }
    deliverImageSize(metadata, static_cast<std::uint32_t>(info.width), static_cast<std::uint32_t>(info.height));

    // Scale: the smallest that covers the target; a zero component is free.
    const Vector2i fullSize(info.width, info.height);
    JPEGScale scale;
    const Vector2i target(std::max(0, settings.sizeTarget.x()), std::max(0, settings.sizeTarget.y()));
    if (!target.isZero())
        scale = chooseJPEGScale(fullSize, target);
    const Vector2i scaledSize = scale.apply(fullSize);
    result.uncroppedSize = scaledSize;

    const JPEGMetadataBlocks blocks = findJPEGMetadataBlocks(decoder.markers());
    if (metadata.wantsMetadata())
        deliverMetadata(blocks, metadata);

    // The embedded thumbnail replaces the picture whenever it is allowed.
    Thumbnail embedded;
    if (thumbnailAllowed && !blocks.exif.empty())
        embedded = decodeThumbnail(findExifThumbnail(blocks.exif));
    CountedRef<ImageTile> thumbnail = std::move(embedded.tile);
    if (!thumbnail && !fullAllowed)
        return ImageIOStatus::ok;

    // A thumbnail is converted from its own profile, not the picture's.
    const ColorProfile srgb = createSRGBProfile();
    ColorProfile source = defaultSourceProfile(settings, srgb);
    const std::vector<std::uint8_t> icc = thumbnail ? std::move(embedded.iccProfile) : decoder.iccProfile();
    if (!icc.empty()) {
        try {
            source = createProfileFromICC(icc, false);
        } catch (const std::exception& error) {
            logger.failure(LogLevel::error, "Failed to load embedded ICC profile for " + std::string(extension), error);
        }
    }

    if (thumbnail) {
        result.uncroppedSize = thumbnail->size();
        result.cropRect = Recti{{0, 0}, thumbnail->size()};
        convertColorFormat(thumbnail, source, settings.colorFormat, srgb);
        result.image = std::move(thumbnail);
        return ImageIOStatus::ok;
    }

    // Full decode, of the region that covers the crop.
    Recti region{{0, 0}, scaledSize};
    if (settings.hasCropRect()) {
        const std::optional<Recti> cropRegion = jpegCropRegion(settings.cropRect, scale, info.mcuWidth, scaledSize);
        if (!cropRegion) {
            logger.warn("Failed to set jpeg-turbo cropping region: crop rect {} lies outside the image of {}",
                        settings.cropRect, fullSize);
            return ImageIOStatus::error;
        }
        region = *cropRegion;
        logger.debug("scaled quantized crop rect: {} -> {} of {}", settings.cropRect, region, scaledSize);
    }
    result.cropRect = region;
    if (region.width() > maxDecodedDimension || region.height() > maxDecodedDimension) {
        logger.error("Cropped image size too large to be loaded: {} x {}", region.width(), region.height());
        return ImageIOStatus::error;
    }
    if (!plausibleSize(info)) {
        logger.error("JPEG image size {} x {} is implausible for {} bytes of data", info.width, info.height,
                     info.dataBytes);
        return ImageIOStatus::formatError;
    }

    CountedRef<ImageBuffer> buffer = allocateBuffer(region.extents());
    if (!buffer)
        return ImageIOStatus::error;
    const std::int64_t stride = buffer->stride()[0];
    const auto logParameters = [&] {
        logger.diagnostic("Parameters: input={} stride={} pf={} (size={} ssize={} crop={})", held.bytes().size(), stride,
                          pixelFormatName(PixelFormat::bgr24u), fullSize, scaledSize, region.extents());
    };
    if (!decoder.decode(scale, region, buffer->data().data(), stride)) {
        logger.error("Failed to decompress 8-bit JPEG: {}", decoder.errorText());
        logParameters();
        return ImageIOStatus::formatError;
    }
    if (decoder.warningCount() > 0) {
        logger.warn("Failed to decompress 8-bit JPEG: {}", decoder.warningText());
        logParameters();
    }

    CountedRef<ImageTile> tile = CountedRef<ImageTile>::create(std::move(buffer), ImageRenderFlags{});
    convertColorFormat(tile, source, settings.colorFormat, srgb);
    result.image = std::move(tile);
    return ImageIOStatus::ok;
}

} // namespace quillo
