#pragma once
// The metadata chunks of a PNG file that FreeImage does not hand over: EXIF
// in an "eXIf" chunk, which may follow the image data, and an XMP packet in
// an "iTXt" chunk after the image data, which FreeImage sees only when it
// decodes the pixels.
#include <cstdint>
#include <string>
#include <vector>

#include "imageio/ImageStreams.h"
#include "imageio/MetadataHandlers.h"

namespace quillo {

struct PNGMetadataChunks {
    std::vector<std::uint8_t> exif; // a TIFF structure
    std::string xmp;
    // Bytes of compressed text inflated on the way: at most the metadata
    // limit and one buffer, however many chunks the file holds.
    std::uint64_t inflatedBytes = 0;
};

// Chunks walked before giving up, and the largest metadata chunk read.
constexpr int maxPNGChunks = 1 << 16;
constexpr std::uint32_t maxPNGMetadataChunkBytes = 4 << 20;

// Walks the chunks from the signature at the stream's position to IEND,
// seeking past all others; the first eXIf chunk, and the packet of the first
// iTXt chunk with the XMP keyword (none when that one is damaged or inflates
// past the limit; later ones are not read). A walk that meets a damaged
// chunk keeps what it found before it. Puts the stream's position back.
PNGMetadataChunks readPNGMetadataChunks(ImageInputStream& stream);

// Delivers the eXIf chunk's fields (without its image size fields: the
// header's size holds) and, when "withXMP", the XMP packet.
void deliverPNGMetadataChunks(ImageInputStream& stream, MetadataSink& metadata, bool withXMP);

} // namespace quillo
