#pragma once
// 8-bit RGB pixels through a colour transform's lattice without its shader:
// the lattice position of each of the 256 component values is worked out
// once, and a pixel costs eight reads of four lanes and seven blends. The
// arithmetic is the shader's, so the results are the transform's.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/image/ImageBuffer.h"
#include "base/image/PixelFormat.h"
#include "base/image/colour/ColorLattice.h"

namespace quillo {

// Half floats of "count" floats, each as float16::fromFloat gives it (but
// that a signalling NaN may come out quiet), with the processor's
// conversion where it has one.
void floatsToHalves(const float* in, std::uint16_t* out, std::size_t count);

class ByteLatticeTransform {
public:
    // The lattice of a transform whose pixels carry no alpha.
    explicit ByteLatticeTransform(const ColorLattice& lattice);

    // The one made for the lattice; a few are kept per process, with their lattices.
    static std::shared_ptr<const ByteLatticeTransform> forLattice(const ColorLattice& lattice);

    // Sources of rgb24u or bgr24u pixels into rgb24u, bgr24u, rgb48f or bgr48f.
    static bool handles(PixelFormat source, PixelFormat target);

    // Into a target of the source's size, in a format handles() takes.
    void transform(const ImageBuffer& source, ImageBuffer& target) const;

private:
    using Lanes = float __attribute__((vector_size(16)));

    struct Axis {
        std::uint32_t offset0; // of the lower node, in nodes along the axis's stride
        std::uint32_t offset1;
        float t;
    };

    // store(row, x, colour) for each pixel, then finishRow(row) for each row.
    template <bool bgrSource, class Store, class FinishRow>
    void transformRows(
        const ImageBuffer& source, ImageBuffer& target, const Store& store, const FinishRow& finishRow) const;

    std::unique_ptr<Lanes[]> m_nodes;
    // Per component value, for red (x), green (y) and blue (z).
    std::array<std::array<Axis, 256>, 3> m_axes{};
};

} // namespace quillo
