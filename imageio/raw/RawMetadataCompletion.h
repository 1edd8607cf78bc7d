#pragma once
// Fields built from what LibRaw decoded itself: the picture size, the
// orientation, the GPS position and the lens names.
#include <array>
#include <cstdint>
#include <string>

#include <libraw/libraw_types.h>

#include "base/math/Vector.h"
#include "imageio/raw/RawMetadataSink.h"

namespace quillo {

// An unsigned rational of a float: a denominator of 1,000,000 while the
// numerator fits 32 bits, else the largest power of ten below it that fits.
// Negative and not-a-number values give 0.
std::array<std::uint8_t, 8> rawRationalBytes(float value);

// The EXIF orientation of LibRaw's flip code; 0 when there is none.
std::uint16_t rawOrientation(int flip);

// LibRaw's lens record as one line of text.
std::string describeRawLens(const libraw_lensinfo_t& lens);

// Hands the handler the picture size "sz", the orientation, and, when the
// file's own entries did not bring them, GPS and lens fields; then logs the
// lens record at info level.
void completeRawMetadata(const libraw_data_t& data, Vector2i sz, MHW& mh);

} // namespace quillo
