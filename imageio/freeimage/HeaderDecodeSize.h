#pragma once
// FreeImage opens IFF, MNG, WBMP, DDS, SGI and JPEG 2000 only by
// decoding them, and allocates what their headers announce before reading
// any pixel. This reads the announcement first, so that the loader can
// refuse it as it refuses other formats' headers.
#include <cstdint>
#include <optional>

#include "imageio/ImageStreams.h"

namespace quillo {

struct DecodeSize {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t bytes = 0; // what decoding them allocates, at least
};

// Whether the FreeImage format's announced size is read here.
bool hasHeaderDecodeSize(int format);

// The largest image the header announces; nothing when the header cannot be
// read, or claims what the file cannot hold. Reads from the stream's
// position and puts it back.
std::optional<DecodeSize> headerDecodeSize(int format, ImageInputStream& stream);

} // namespace quillo
