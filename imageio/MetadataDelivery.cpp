/*
 * Passes embedded metadata to the caller's sink, field by field. EXIF and IPTC blocks share one
 * path that tells a damaged block from a failing handler, since both arrive as exceptions through
 * the same reader. XMP takes another: the packet is parsed into a document first, and a parse
 * failure is logged instead of thrown.
 */
#include "imageio/MetadataDelivery.h"

#include "base/metadata/ExifReader.h"
#include "base/metadata/ExifTagField.h"
#include "base/metadata/IPTCReader.h"
#include "base/metadata/XMPParser.h"
#include "base/xml/XMLDocument.h"
#include "base/xml/XMLParser.h"
#include "core/log/Log.h"

namespace quillo {

namespace {

constexpr LogChannel logger("nurvel.imaging.imageio");

// Runs a block reader; its own failures become MetadataBlockError, the
// handler's pass as they are.
template <class Reader>
void deliverBlock(Reader&& reader, std::span<const std::uint8_t> data, MetadataSink& metadata)
{
    // Holds the handler's first exception outside the reader, so that it is not mistaken for
    // damage in the block.
    std::exception_ptr handlerError;
    try {
        reader(data, [&](const ExifTagInfo& tag) {
            // After a failure the handler is not called again; the answer is false from then on.
            if (handlerError)
                return false;
            try {
                if (const auto field = fieldOfTag(tag))
                    metadata.set(*field, tag.value, tag.endian);
            } catch (...) {
                handlerError = std::current_exception();
            }
            return true;
        });
    } catch (const std::exception& error) {
        // A reader may itself throw after the handler failed; the handler's error came first and
        // wins.
        if (handlerError)
            std::rethrow_exception(handlerError);
        throw MetadataBlockError(error.what());
    }
    if (handlerError)
        std::rethrow_exception(handlerError);
}

} // namespace

void deliverImageSize(MetadataSink& metadata, std::uint32_t width, std::uint32_t height)
{
    const auto littleEndian = [](std::uint32_t value) {
        // Lowest byte first: 1920 (0x780) becomes 80 07 00 00 in hex.
        return std::array<std::uint8_t, 4>{std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
                                           std::uint8_t(value >> 24)};
    };
    const auto w = littleEndian(width);
    const auto h = littleEndian(height);
    metadata.set(metadata_fields::imageWidth, w, Endian::littleEndian);
    metadata.set(metadata_fields::imageLength, h, Endian::littleEndian);
}

void deliverExif(std::span<const std::uint8_t> tiff, MetadataSink& metadata)
{
    deliverBlock([](auto data, const ExifTagCallback& callback) { parseExif(data, callback); }, tiff, metadata);
}

void deliverIPTC(std::span<const std::uint8_t> iptc, MetadataSink& metadata)
{
    deliverBlock([](auto data, const ExifTagCallback& callback) { parseIPTC(data, callback); }, iptc, metadata);
}

void deliverXMPPacket(std::string_view packet, MetadataSink& metadata)
{
    if (!metadata.acceptsXMP())
        return;
    XMLDocument document;
    try {
        if (!parseXMLString(document, packet, {}))
            return;
    } catch (const std::exception& error) {
        logger.warn("Failed to parse XMP packet: {}", error.what());
        return;
    }
    // Kept outside the try block, so an exception of the handler reaches the caller instead of
    // being logged as a parse failure.
    parseXMP(document, [&](std::string_view key, const XMPLazyValue& value) { return metadata.set(key, value); });
}

} // namespace quillo
