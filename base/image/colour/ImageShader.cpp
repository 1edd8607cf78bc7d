/*
 * Provides the edge-clamped nearest and trilinear reads that shader kernels use, plus the one-time
 * log notice and the exception shared by the shader templates.
 */
#include "base/image/colour/ImageShader.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/log/Log.h"

namespace quillo {

namespace {

constexpr LogChannel logger("nurvel.imaging.imageshader");

float mix(float a, float b, float t) { return a + (b - a) * t; }

} // namespace

// The buffer must not be empty: a width of 0 would give std::clamp an upper bound of -1, below its
// lower bound.
RGBColor sampleNearest(const ImageShaderCPUSampler<2>& sampler, Vector2i coord)
{
    const ImageBuffer& buffer = *sampler.m_buffer;
    return buffer.getPixel(std::clamp(coord.x(), 0, buffer.width() - 1), std::clamp(coord.y(), 0, buffer.height() - 1));
}

RGBColor sampleLinear(const ImageShaderCPUSampler<3>& sampler, Vector3f coord)
{
    const ImageBuffer3D& buffer = *sampler.m_buffer;
    const Vector3i size = buffer.size();
    int i0[3], i1[3];
    float t[3];
    for (int axis = 0; axis < 3; ++axis) {
        // Shifts to texel centres: with size 4, a coordinate of 0.5 gives f = 1.5, halfway between
        // texels 1 and 2.
        float f = static_cast<float>(size.s[axis]) * coord.s[axis] - 0.5f;
        // Beyond the buffer both texels are the edge one; this also keeps NaN
        // and infinities out of the integer conversion.
        if (!(f >= -1.0f))
            f = -1.0f;
        else if (f > static_cast<float>(size.s[axis]))
            f = static_cast<float>(size.s[axis]);
        // Rounding down matters below zero: f = -0.5 gives base -1 and t = 0.5, with both texels
        // clamped to 0. Truncation would pick texels 0 and 1 with t = -0.5 and extrapolate past
        // the edge.
        const float base = std::floor(f);
        const int i = static_cast<int>(base);
        i0[axis] = std::clamp(i, 0, size.s[axis] - 1);
        i1[axis] = std::clamp(i + 1, 0, size.s[axis] - 1);
        t[axis] = f - base;
    }
    // Eight texels are reduced to four along x here, then to two along y and one along z below.
    RGBColor along[2][2];
    for (int dz = 0; dz < 2; ++dz)
        for (int dy = 0; dy < 2; ++dy) {
            const int y = dy ? i1[1] : i0[1];
            const int z = dz ? i1[2] : i0[2];
            const RGBColor a = buffer.getPixel(i0[0], y, z);
            const RGBColor b = buffer.getPixel(i1[0], y, z);
            for (int c = 0; c < 4; ++c)
                along[dz][dy].s[c] = mix(a.s[c], b.s[c], t[0]);
        }
    RGBColor result;
    for (int c = 0; c < 4; ++c)
        result.s[c]
            = mix(mix(along[0][0].s[c], along[0][1].s[c], t[1]), mix(along[1][0].s[c], along[1][1].s[c], t[1]), t[2]);
    return result;
}

namespace detail {

// No graphics back end exists, so every run takes the processor path:
// saying so once is enough.
void logImageShaderFallback()
{
    static std::once_flag logged;
    std::call_once(logged, [] { logger.warn("{}", imageShaderFallbackMessage); });
}

void throwNoShaderBuffer() { throw std::runtime_error("Image shader input has no readable buffer"); }

} // namespace detail

} // namespace quillo
