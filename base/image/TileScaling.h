#pragma once
// Bilinear and trilinear scaling of shared image tiles. Each step makes a new
// tile in the format of the source's storage; the source keeps its pixels.
#include <functional>
#include <span>

#include "base/image/ImageTile.h"

namespace quillo {

// One bilinear step to "size"; the source tile itself when the size is
// unchanged. Throws on a size that is not positive.
CountedRef<ImageTile> scaleBilinear(const CountedRef<ImageTile>& source, Vector2i size, unsigned threads = 1);

// The source brought to "size" by bilinear steps that halve each axis while
// the half stays at least its target.
CountedRef<ImageTile> scaleTrilinear(const CountedRef<ImageTile>& source, Vector2i size, unsigned threads = 1);

// Calls "result" once per size, largest first (the sizes are sorted in
// place), sharing the halving steps between the sizes. Throws before scaling
// anything when a size is negative or zero.
void scaleTrilinearMulti(const CountedRef<ImageTile>& source, std::span<Vector2i> sizes,
                         const std::function<void(CountedRef<ImageTile>)>& result, unsigned threads = 1);

} // namespace quillo
