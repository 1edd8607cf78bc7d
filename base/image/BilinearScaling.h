#pragma once
// Bilinear resampling to any size, and trilinear reduction: a chain of
// bilinear steps that never shrinks an axis below half its current size.
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "base/handles/CountedRef.h"
#include "base/image/ImageBuffer.h"

namespace quillo {

// Resamples source onto the whole of target (any size, any format with a
// codec). Pixel centres map as (x + 0.5) * source / target - 0.5; the four
// neighbours are clamped to the image edge. Rows may be split over threads.
void resampleBilinear(const ImageBuffer& source, ImageBuffer& target, unsigned threads = 1);

// Resamples source onto both targets, each as resampleBilinear does, reading
// the source rows once where it can.
void resampleBilinearTwice(const ImageBuffer& source, ImageBuffer& first, ImageBuffer& second, unsigned threads = 1);

// One bilinear step to "size" in the source's format; the source itself when
// the size is unchanged. Throws on a size that is not positive.
CountedRef<const ImageBuffer> scaleBilinear(CountedRef<const ImageBuffer> source, Vector2i size, unsigned threads = 1);

// Two bilinear steps from one source, each as scaleBilinear makes it, reading
// the source once where it can.
std::pair<CountedRef<const ImageBuffer>, CountedRef<const ImageBuffer>> scaleBilinearTwice(
    CountedRef<const ImageBuffer> source, Vector2i first, Vector2i second, unsigned threads = 1);

// Whether a multi-size reduction halves "current" before it scales to "size".
bool halvesBefore(Vector2i size, Vector2i current);

// The sizes a trilinear reduction passes through, the target last: each axis
// is halved (rounding down) while the half stays at least its target.
std::vector<Vector2i> trilinearSteps(Vector2i from, Vector2i to);

// The source brought to "size" along trilinearSteps. Throws on a size that is
// not positive.
CountedRef<const ImageBuffer> scaleTrilinear(CountedRef<const ImageBuffer> source, Vector2i size,
                                             unsigned threads = 1);

// Sorts the sizes of a multi-size reduction largest first, relative to the
// source; throws when a size is negative or zero.
void orderTrilinearSizes(Vector2i sourceSize, std::span<Vector2i> sizes);

// Calls "result" once per size, largest first (the sizes are sorted in place),
// sharing the halving steps between the sizes. Throws before scaling anything
// when a size is negative or zero.
void scaleTrilinearMulti(CountedRef<const ImageBuffer> source, std::span<Vector2i> sizes,
                         const std::function<void(CountedRef<const ImageBuffer>)>& result, unsigned threads = 1);

} // namespace quillo
