#pragma once
// The conversion of 8-bit sRGB pixels to the Adobe RGB of stored thumbnails,
// made once per process from the colour transform's own lattice: a
// thumbnail gets the bytes the transform gives, at a few nanoseconds a pixel.
#include <memory>

#include "base/handles/CountedRef.h"
#include "base/image/ImageBuffer.h"

namespace quillo {

class ByteLatticeTransform;

class ThumbnailColours {
public:
    // Made on first use; null when the transform cannot be made.
    static const ThumbnailColours* shared();

    // A bgr24u buffer of the converted bgr24u pixels.
    CountedRef<ImageBuffer> convert(const ImageBuffer& pixels) const;

private:
    explicit ThumbnailColours(std::shared_ptr<const ByteLatticeTransform> transform) : m_transform(std::move(transform))
    {}

    std::shared_ptr<const ByteLatticeTransform> m_transform;
};

} // namespace quillo
