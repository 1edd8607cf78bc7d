#pragma once
// FreeImage cannot read a GIF's sizes without decoding it, and allocates
// each frame at the size its descriptor states. This walks the blocks
// first and refuses frames (or a screen) beyond the pixel limit.
#include <cstdint>

#include "imageio/ImageStreams.h"

namespace quillo {

// True when the logical screen and every frame hold at most "maxPixels"
// pixels. Reads from the stream's position and puts it back.
bool gifFramesFit(ImageInputStream& stream, std::uint64_t maxPixels);

} // namespace quillo
