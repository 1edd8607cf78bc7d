#pragma once
// The conversion of 8-bit sRGB pixels to the Adobe RGB of stored thumbnails
// as a table of every colour, made once per process by the colour transform
// itself: a thumbnail then costs one lookup per pixel and gets the bytes the
// transform gives.
#include <memory>

#include "base/handles/CountedRef.h"
#include "base/image/ImageBuffer.h"

namespace quillo {

class ThumbnailColours {
public:
    // Made on first use (48 MiB); null when the transform cannot be made.
    static const ThumbnailColours* shared();

    // A bgr24u buffer of the converted bgr24u pixels.
    CountedRef<ImageBuffer> convert(const ImageBuffer& pixels) const;

private:
    explicit ThumbnailColours(CountedRef<ImageBuffer> table) : m_table(std::move(table)) {}

    // Pixel B << 16 | G << 8 | R holds the converted colour of (B, G, R).
    CountedRef<ImageBuffer> m_table;
};

} // namespace quillo
