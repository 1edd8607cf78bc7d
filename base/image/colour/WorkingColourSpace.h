#pragma once
// Tiles between sRGB and the working colour form ("normal"): Razezoz RGB with
// a linear tone curve in 16-bit floats, bgra64f with premultiplied alpha when
// the image has alpha, else bgr48f.
#include "base/image/ImageTile.h"

namespace quillo {

// The source's pixels read as sRGB, in the working form. Rows may be split
// over threads. Throws "Failed to create color transform" when the source's
// format has no pixel codec.
CountedRef<ImageTile> imageSRGBToNormal(const CountedRef<ImageTile>& source, unsigned threads = 1);

// The source's pixels read as premultiplied Razezoz RGB, in 8-bit sRGB:
// bgra32u when the format has alpha, else bgr24u.
CountedRef<ImageTile> imageNormalToSRGB(const CountedRef<ImageTile>& source, unsigned threads = 1);

} // namespace quillo
