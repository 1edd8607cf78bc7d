#pragma once
// Turning stored PSD samples into 8-bit values and colour modes into RGB.
#include <array>
#include <cstdint>
#include <span>

#include "imageio/psd/PsdDocument.h"

namespace quillo {

// Bytes of one stored row of `width` samples at `depth` bits.
std::uint64_t psdRowBytes(int width, int depth);

// One stored row (big-endian samples of `depth` bits) as 8-bit values;
// bitmap rows (depth 1) become 0 for set bits (black) and 255 otherwise.
void psdRowTo8Bit(std::span<const std::uint8_t> row, int width, int depth, std::uint8_t* out);

// Colour channels the mode stores per pixel before any alpha.
int psdColourChannels(PsdColorMode mode);

// The RGB colour of one pixel given its colour channels (8 bits each).
std::array<std::uint8_t, 3> psdPixelToRGB(PsdColorMode mode, const std::uint8_t* channels,
                                          std::span<const std::uint8_t> palette);

} // namespace quillo
