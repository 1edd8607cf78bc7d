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

// Picks, one segment at a time in file order, the segments that
// findJPEGMetadataBlocks takes its blocks from: the first that gives an EXIF
// block, the first that gives an XMP packet and the first Photoshop segment
// that gives an IPTC block. Whatever else a file holds (any number of other
// APP1 and APP13 segments) is passed over, so at most three are kept.
class JPEGMetadataSegments {
public:
    // True when the segment gives a block of a kind not given before.
    bool keep(int code, std::span<const std::uint8_t> data);

private:
    bool m_exif = false;
    bool m_xmp = false;
    bool m_iptc = false;
};

// The segments of a file that libjpeg refused, read as far as the bytes go.
struct JPEGSegmentScan {
    // The complete APP1 and APP13 segments before the first scan that
    // JPEGMetadataSegments keeps, in file order.
    std::vector<JPEGMarker> segments;
    // The size of a complete frame header; zero when there is none.
    int width = 0;
    int height = 0;
    // The bytes end inside a segment or before the first scan.
    bool cutOff = false;
};
JPEGSegmentScan scanJPEGSegments(std::span<const std::uint8_t> bytes);

// The compressed thumbnail that IFD1 points to; empty when there is none or
// it does not lie inside the block.
std::span<const std::uint8_t> findExifThumbnail(std::span<const std::uint8_t> tiff);

// The IPTC resource (0x0404) of a Photoshop image-resource block.
std::span<const std::uint8_t> findPhotoshopIPTC(std::span<const std::uint8_t> resources);

} // namespace quillo
