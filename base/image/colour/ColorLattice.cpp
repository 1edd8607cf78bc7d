/*
 * Tabulates a Little CMS transform over an even grid of source colours and offers lookups into the
 * result. The builder converts one x row at a time; the sampler keeps raw pointers and strides
 * into the finished buffer.
 */
#include "base/image/colour/ColorLattice.h"

#include <array>
#include <utility>

#include <lcms2.h>

namespace quillo {

ColorLattice buildColorLattice(void* transform)
{
    QUILLO_ASSERT(transform != nullptr, "Building a colour lattice without a transform.");
    constexpr int n = colorLatticeSize;
    auto lattice = CountedRef<ImageBuffer3D>::create(Vector3i(n, n, n), PixelFormat::rgb96f);
    // Dividing by 63 rather than 64 puts both ends of the range on texels: x = 0 gives 0 and x =
    // 63 gives 1.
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
    return CountedRef<ImageTile3D>::create(std::move(lattice), ImageRenderFlags());
}

// Stores a pointer into the lattice and takes no reference, so the buffer must outlive the
// sampler.
ColorLatticeSampler::ColorLatticeSampler(const ImageBuffer3D& lattice, float offset, float gradient)
    : m_data(lattice.data().data()),
      m_rowStride(lattice.stride().x()),
      m_sliceStride(lattice.stride().y()),
      m_size(lattice.size()),
      m_offset(offset),
      m_gradient(gradient)
{
    QUILLO_ASSERT(lattice.pixelFormat() == PixelFormat::rgb96f, "Colour lattice not in rgb96f.");
}

RGBColor sampleColorLattice(const ImageBuffer3D& lattice, float r, float g, float b)
{
    return ColorLatticeSampler(lattice).sample(r, g, b);
}

} // namespace quillo
