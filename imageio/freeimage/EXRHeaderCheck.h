#pragma once
// OpenEXR allocates every header attribute at the size the file states
// before reading it; FreeImage hands it our stream unchecked. This walks
// the attribute list first and refuses sizes beyond the rest of the file.
#include <cstdint>

#include "imageio/ImageStreams.h"

namespace quillo {

// True when every attribute of every header (a multi-part file has several)
// fits in the stream and every data window holds at most "maxPixels"
// pixels. Reads from the stream's position and puts it back.
bool exrHeaderFits(ImageInputStream& stream, std::uint64_t maxPixels);

} // namespace quillo
