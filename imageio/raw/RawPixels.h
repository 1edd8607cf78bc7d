#pragma once
// LibRaw's developed output as tiles of the image model.
#include <cstdint>

#include <libraw/libraw_types.h>

#include "base/handles/CountedRef.h"
#include "base/image/ImageTile.h"

namespace quillo {

enum class RawSampleForm {
    asDecoded, // 8 bits: rgb24u, 16 bits: rgb48u
    halfFloat, // 16 bits as rgb48f, each sample divided by 65535
};

inline constexpr int maxRawImageSide = 16384;

// A tile of a bitmap memory image: 8 or 16 bits, three colours, each side at
// most 16384 pixels; anything else throws.
CountedRef<ImageTile> extractRawImage(const libraw_processed_image_t& image, RawSampleForm form);

// Unpacks and develops the opened picture into a new tile, within the shared
// memory budget. Throws "LibRaw: ..." failures.
CountedRef<ImageTile> developRawImage(libraw_data_t& data, RawSampleForm form);

// Makes this process's developments ask "gate" for their estimate instead
// of reserving it from the shared budget; the gate returns once the memory
// may be taken, or throws. The RAW worker asks its parent this way.
void setRawDevelopmentGate(void (*gate)(std::uint64_t bytes));

// What a development of the opened picture takes at the peak, roughly.
std::uint64_t estimateRawDevelopmentBytes(const libraw_data_t& data);

} // namespace quillo
