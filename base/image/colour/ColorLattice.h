#pragma once
// Colour lattices: a 64 x 64 x 64 table of target colours (rgb96f), texel
// (x, y, z) holding the target colour of the source colour (x, y, z) / 63,
// and the trilinear lookup that converts colours through it.
#include <algorithm>
#include <cstdint>

#include "base/handles/CountedRef.h"
#include "base/image/ImageBuffer3D.h"
#include "base/image/ImageTile.h"
#include "base/math/RGBColor.h"

namespace quillo {

inline constexpr int colorLatticeSize = 64;
// A colour value v lands on lattice position 63 v: (v * gradient + offset) * 64 - 0.5.
inline constexpr float colorLatticeOffset = 1.0f / 128.0f;
inline constexpr float colorLatticeGradient = 63.0f / 64.0f;

// A lattice is a shared 3D tile, only read once built.
using ColorLattice = CountedRef<ImageTile3D>;

// Fills a new lattice through "transform", a cmsHTRANSFORM from TYPE_RGBA_FLT
// to TYPE_RGB_FLT made in the calling thread's context.
ColorLattice buildColorLattice(void* transform);

// The trilinear read of an rgb96f lattice at the colour (r, g, b): each axis
// at (v * gradient + offset) * size - 0.5, texels clamped to the edges,
// interpolated along x, then y, then z. Alpha of the result is 1.
RGBColor sampleColorLattice(const ImageBuffer3D& lattice, float r, float g, float b);

// The same read, for loops over many pixels of one lattice.
class ColorLatticeSampler {
public:
    explicit ColorLatticeSampler(
        const ImageBuffer3D& lattice, float offset = colorLatticeOffset, float gradient = colorLatticeGradient);

    [[gnu::always_inline]] RGBColor sample(float r, float g, float b) const
    {
        const Axis ax = axisOf(r * m_gradient + m_offset, m_size.x());
        const Axis ay = axisOf(g * m_gradient + m_offset, m_size.y());
        const Axis az = axisOf(b * m_gradient + m_offset, m_size.z());
        const std::uint8_t* slice0 = m_data + az.i0 * m_sliceStride;
        const std::uint8_t* slice1 = m_data + az.i1 * m_sliceStride;
        const float* t00 = reinterpret_cast<const float*>(slice0 + ay.i0 * m_rowStride);
        const float* t01 = reinterpret_cast<const float*>(slice0 + ay.i1 * m_rowStride);
        const float* t10 = reinterpret_cast<const float*>(slice1 + ay.i0 * m_rowStride);
        const float* t11 = reinterpret_cast<const float*>(slice1 + ay.i1 * m_rowStride);
        const int x0 = 3 * ax.i0;
        const int x1 = 3 * ax.i1;
        RGBColor result(0, 0, 0, 1);
        for (int c = 0; c < 3; ++c) {
            // Along x for the four (y, z) pairs, then along y, then along z.
            const float a00 = mix(t00[x0 + c], t00[x1 + c], ax.t);
            const float a01 = mix(t01[x0 + c], t01[x1 + c], ax.t);
            const float a10 = mix(t10[x0 + c], t10[x1 + c], ax.t);
            const float a11 = mix(t11[x0 + c], t11[x1 + c], ax.t);
            result.s[c] = mix(mix(a00, a01, ay.t), mix(a10, a11, ay.t), az.t);
        }
        return result;
    }

private:
    struct Axis {
        int i0;
        int i1;
        float t;
    };

    static float mix(float a, float b, float t) { return a + (b - a) * t; }

    // The texels around a texture coordinate.
    [[gnu::always_inline]] static Axis axisOf(float coord, int size)
    {
        float f = static_cast<float>(size) * coord - 0.5f;
        // Beyond the lattice every read clamps to an edge texel with t = 0;
        // this also keeps NaN and infinities out of the integer conversion.
        if (!(f >= -1.0f))
            f = -1.0f;
        else if (f > static_cast<float>(size))
            f = static_cast<float>(size);
        // floor(f): truncation rounds up below zero.
        int i = static_cast<int>(f);
        if (static_cast<float>(i) > f)
            --i;
        return {std::clamp(i, 0, size - 1), std::clamp(i + 1, 0, size - 1), f - static_cast<float>(i)};
    }

    const std::uint8_t* m_data;
    std::int64_t m_rowStride;
    std::int64_t m_sliceStride;
    Vector3i m_size;
    float m_offset;
    float m_gradient;
};

} // namespace quillo
