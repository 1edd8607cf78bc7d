#include "base/image/colour/ColorLattice.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <lcms2.h>

namespace quillo {

ColorLattice buildColorLattice(void* transform)
{
    QUILLO_ASSERT(transform != nullptr, "Building a colour lattice without a transform.");
    constexpr int n = colorLatticeSize;
    auto lattice = CountedRef<ImageBuffer3D>::create(Vector3i(n, n, n), PixelFormat::rgb96f);
    const float k = 1.0f / 63.0f;
    std::array<float, 4 * n> input;
    for (int z = 0; z < n; ++z) {
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                input[4 * x] = static_cast<float>(x) * k;
                input[4 * x + 1] = static_cast<float>(y) * k;
                input[4 * x + 2] = static_cast<float>(z) * k;
                input[4 * x + 3] = 1.0f;
            }
            cmsDoTransform(transform, input.data(), lattice->getScanline(Vector2i(y, z)).data(), n);
        }
    }
    return lattice;
}

namespace {

struct Axis {
    int i0;
    int i1;
    float t;
};

inline Axis axisOf(float v, int size)
{
    const float coord = v * colorLatticeGradient + colorLatticeOffset;
    float f = static_cast<float>(size) * coord - 0.5f;
    // Beyond the lattice every read clamps to an edge texel with t = 0; this
    // also keeps NaN and infinities out of the integer conversion.
    if (!(f >= -1.0f))
        f = -1.0f;
    else if (f > static_cast<float>(size))
        f = static_cast<float>(size);
    const float base = std::floor(f);
    const int i = static_cast<int>(base);
    return {std::clamp(i, 0, size - 1), std::clamp(i + 1, 0, size - 1), f - base};
}

inline float mix(float a, float b, float t) { return a + (b - a) * t; }

} // namespace

RGBColor sampleColorLattice(const ImageBuffer3D& lattice, float r, float g, float b)
{
    const Axis ax = axisOf(r, lattice.width());
    const Axis ay = axisOf(g, lattice.height());
    const Axis az = axisOf(b, lattice.depth());
    const std::uint8_t* data = lattice.data().data();
    const std::int64_t rowStride = lattice.stride().x();
    const std::int64_t sliceStride = lattice.stride().y();
    const auto texel = [&](int x, int y, int z) {
        return reinterpret_cast<const float*>(data + z * sliceStride + y * rowStride) + 3 * x;
    };
    float along[2][2][3];
    for (int dz = 0; dz < 2; ++dz) {
        const int z = dz ? az.i1 : az.i0;
        for (int dy = 0; dy < 2; ++dy) {
            const int y = dy ? ay.i1 : ay.i0;
            const float* p0 = texel(ax.i0, y, z);
            const float* p1 = texel(ax.i1, y, z);
            for (int c = 0; c < 3; ++c)
                along[dz][dy][c] = mix(p0[c], p1[c], ax.t);
        }
    }
    RGBColor result(0, 0, 0, 1);
    for (int c = 0; c < 3; ++c) {
        const float near = mix(along[0][0][c], along[0][1][c], ay.t);
        const float far = mix(along[1][0][c], along[1][1][c], ay.t);
        result.s[c] = mix(near, far, az.t);
    }
    return result;
}

} // namespace quillo
