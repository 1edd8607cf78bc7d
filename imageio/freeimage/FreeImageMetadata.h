#pragma once
// Hands the metadata FreeImage collected while opening a file to a
// handler: the TIFF, EXIF, GPS, interoperability and IPTC tags as native
// fields (by tag number within each model's group), the XMP packet's
// properties for handlers that take them, and last the bitmap's own size.
#include <cstdint>
#include <span>

#include "imageio/MetadataHandlers.h"

struct FIBITMAP;
struct FITAG;

namespace quillo {

// FreeImage's bytes of the tag, valid while its bitmap lives.
std::span<const std::uint8_t> tagBytes(FITAG* tag);

// The handler's failure reaches the caller, after the open iterator is closed.
void loadFreeImageMetadata(FIBITMAP* bitmap, MetadataSink& metadata);

} // namespace quillo
