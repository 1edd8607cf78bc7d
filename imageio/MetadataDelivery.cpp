#include "imageio/MetadataDelivery.h"

#include "base/metadata/ExifReader.h"
#include "base/metadata/IPTCReader.h"
#include "base/metadata/XMPParser.h"
#include "base/xml/XMLDocument.h"
#include "base/xml/XMLParser.h"

namespace quillo {

namespace {

void deliverTag(const ExifTagInfo& tag, MetadataSink& metadata)
{
    if (const auto field = findMetadataField(tag.group, tag.id))
        metadata.set(*field, tag.value, tag.endian);
}

} // namespace

void deliverImageSize(MetadataSink& metadata, std::uint32_t width, std::uint32_t height)
{
    const auto littleEndian = [](std::uint32_t value) {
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
    parseExif(tiff, [&](const ExifTagInfo& tag) {
        deliverTag(tag, metadata);
        return true;
    });
}

void deliverIPTC(std::span<const std::uint8_t> iptc, MetadataSink& metadata)
{
    parseIPTC(iptc, [&](const ExifTagInfo& tag) {
        deliverTag(tag, metadata);
        return true;
    });
}

void deliverXMPPacket(std::string_view packet, MetadataSink& metadata)
{
    if (!metadata.acceptsXMP())
        return;
    XMLDocument document;
    if (!parseXMLString(document, packet, {}))
        return;
    parseXMP(document, [&](std::string_view key, const XMPLazyValue& value) { return metadata.set(key, value); });
}

} // namespace quillo
