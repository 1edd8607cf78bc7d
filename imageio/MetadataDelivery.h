#pragma once
// Handing the metadata blocks an adapter finds to the caller's handler.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>

#include "imageio/MetadataHandlers.h"

namespace quillo {

// A damaged metadata block; fields found before it stay delivered.
class MetadataBlockError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// imageWidth and imageLength as 4 little-endian bytes each.
void deliverImageSize(MetadataSink& metadata, std::uint32_t width, std::uint32_t height);

// Every named field of a TIFF/EXIF block ("II*" or "MM"); a tag of a type
// that does not fit its field is left out (fieldOfTag). A damaged block
// throws MetadataBlockError with the reader's message; an exception of the
// handler ends the walk and passes unchanged.
void deliverExif(std::span<const std::uint8_t> tiff, MetadataSink& metadata);

// Every named field of an IPTC-IIM block; throws like deliverExif.
void deliverIPTC(std::span<const std::uint8_t> iptc, MetadataSink& metadata);

// The properties of an XMP packet, for a handler that takes XMP; nothing
// for others. A packet that is not well-formed XML is logged and yields
// nothing.
void deliverXMPPacket(std::string_view packet, MetadataSink& metadata);

} // namespace quillo
