#pragma once
// Colour lattices: a 64 x 64 x 64 table of target colours (rgb96f), texel
// (x, y, z) holding the target colour of the source colour (x, y, z) / 63,
// and the trilinear lookup that converts colours through it.
#include <cstdint>

#include "base/handles/CountedRef.h"
#include "base/image/ImageBuffer3D.h"
#include "base/math/RGBColor.h"

namespace quillo {

inline constexpr int colorLatticeSize = 64;
// A colour value v lands on lattice position 63 v: (v * gradient + offset) * 64 - 0.5.
inline constexpr float colorLatticeOffset = 1.0f / 128.0f;
inline constexpr float colorLatticeGradient = 63.0f / 64.0f;

using ColorLattice = CountedRef<const ImageBuffer3D>;

// Fills a new lattice through "transform", a cmsHTRANSFORM from TYPE_RGBA_FLT
// to TYPE_RGB_FLT made in the calling thread's context.
ColorLattice buildColorLattice(void* transform);

// The trilinear read of an rgb96f lattice at the colour (r, g, b): each axis
// at (v * gradient + offset) * size - 0.5, texels clamped to the edges,
// interpolated along x, then y, then z. Alpha of the result is 1.
RGBColor sampleColorLattice(const ImageBuffer3D& lattice, float r, float g, float b);

} // namespace quillo
