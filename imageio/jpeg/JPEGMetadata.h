#pragma once
// The metadata blocks carried in a JPEG's marker segments: EXIF (APP1
// "Exif"), XMP (APP1 with the Adobe namespace) and IPTC (APP13 Photoshop
// resource 0x0404), and the JPEG thumbnail of EXIF's second directory.
// Every offset is checked against the data; damaged blocks come back empty.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "imageio/jpeg/JPEGDecoder.h"

namespace quillo {

struct JPEGMetadataBlocks {
    std::span<const std::uint8_t> exif; // the TIFF structure
    std::string_view xmp;               // the packet
    std::span<const std::uint8_t> iptc; // the IPTC-IIM block
};

// The first block of each kind.
JPEGMetadataBlocks findJPEGMetadataBlocks(const std::vector<JPEGMarker>& markers);

// The compressed thumbnail that IFD1 points to; empty when there is none or
// it does not lie inside the block.
std::span<const std::uint8_t> findExifThumbnail(std::span<const std::uint8_t> tiff);

// The IPTC resource (0x0404) of a Photoshop image-resource block.
std::span<const std::uint8_t> findPhotoshopIPTC(std::span<const std::uint8_t> resources);

} // namespace quillo
