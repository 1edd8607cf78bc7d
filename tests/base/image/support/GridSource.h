#pragma once
// A computed tiled source for tests: pixel (x, y) of the image holds the
// bytes (x % 256, y % 256, x / 256, y / 256) in rgba32u. Counts its
// computations; can fail, suspend while computing, or take its tiles from
// another source.
#include <functional>
#include <stdexcept>

#include "base/image/ImageSource2D.h"

namespace quillo::test {

class GridSource final : public ImageSource2D {
public:
    GridSource(Vector2i tileSize, Vector2i imageSize) : ImageSource2D(TileLayout(Vector2i::zero, tileSize, imageSize)) {}

    static std::array<std::uint8_t, 4> expected(int x, int y)
    {
        return {std::uint8_t(x % 256), std::uint8_t(y % 256), std::uint8_t(x / 256), std::uint8_t(y / 256)};
    }

    void determineTileInputs(Vector2i tileIndex, const std::function<void(ComputeTileInput)>& report) override
    {
        if (input)
            report(input->requestTile(tileIndex));
    }

    CountedRef<ImageTile> computeTile(Vector2i tileIndex, std::span<const CountedRef<ImageTile>> inputs) override
    {
        ++computations;
        if (whileComputing)
            whileComputing();
        if (failure)
            throw std::runtime_error(failure);
        if (!inputs.empty())
            return inputs.front();
        const Recti rect = tileLayout().getTileRect(tileIndex);
        auto buffer = CountedRef<ImageBuffer>::create(rect.extents(), PixelFormat::rgba32u);
        for (int y = 0; y < rect.height(); ++y) {
            auto row = buffer->getScanline(y);
            for (int x = 0; x < rect.width(); ++x) {
                const auto bytes = expected(rect.xmin() + x, rect.ymin() + y);
                std::copy(bytes.begin(), bytes.end(), row.begin() + 4 * x);
            }
        }
        return CountedRef<ImageTile>::create(buffer, ImageRenderFlags{});
    }

    void changeRevision(std::uint64_t revision) { setRevision(revision); }

    int computations = 0;
    const char* failure = nullptr;
    std::function<void()> whileComputing;
    CountedRef<ImageSource2D> input;
};

} // namespace quillo::test
