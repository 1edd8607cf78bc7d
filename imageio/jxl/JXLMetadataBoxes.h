#pragma once
// Turning a finished metadata box of a JPEG XL file into metadata: the Exif
// box's TIFF block into native fields, the "xml " box's packet into XMP
// properties. A box that cannot be read loses only its own metadata (logged);
// a failure of the handler reaches the caller.
#include <array>
#include <cstdint>
#include <span>

#include "imageio/MetadataHandlers.h"

namespace quillo {

using JXLBoxType = std::array<char, 4>;

// Whether the handler wants boxes of that type.
bool collectsJXLBox(const MetadataSink& sink, const JXLBoxType& type);

void processJXLBox(MetadataSink& sink, const JXLBoxType& type, std::span<const std::uint8_t> data);

} // namespace quillo
