#pragma once
// Shrinking by a whole factor per axis: every target pixel is the plain
// average of one block of source pixels, computed on the stored values.
#include "base/handles/CountedRef.h"
#include "base/image/ImageBuffer.h"

namespace quillo {

// Fills dst (same format as src, each axis ceil(source / s) for a whole s)
// with the box averages of src. Rows may be split over "threads" threads.
// Throws when either buffer has no pixels.
void boxScale(CountedRef<ImageBuffer> dst, CountedRef<const ImageBuffer> src, unsigned threads = 1);

} // namespace quillo
