#include "base/image/TileScaling.h"

#include <algorithm>
#include <stdexcept>

#include "base/image/BilinearScaling.h"

namespace quillo {

CountedRef<ImageTile> scaleBilinear(const CountedRef<ImageTile>& source, Vector2i size, unsigned threads)
{
    if (size.x() <= 0 || size.y() <= 0)
        throw std::invalid_argument("Cannot scale an image to a size of " + toString(size) + ".");
    if (size == source->size())
        return source;
    const PixelFormat format = source->getAnyStorageTarget()->internalFormat();
    auto pixels = source->getStorage<BufferImageStorage2D>(false);
    if (!pixels)
        throw std::runtime_error("The pixels of an image tile cannot be read");
    auto target = CountedRef<ImageBuffer>::create(size, format);
    resampleBilinear(*pixels->buffer(), *target, threads);
    return CountedRef<ImageTile>::create(std::move(target), ImageRenderFlags{});
}

CountedRef<ImageTile> scaleTrilinear(const CountedRef<ImageTile>& source, Vector2i size, unsigned threads)
{
    CountedRef<ImageTile> current = source;
    for (const Vector2i step : trilinearSteps(source->size(), size))
        current = scaleBilinear(current, step, threads);
    return current;
}

void scaleTrilinearMulti(const CountedRef<ImageTile>& source, std::span<Vector2i> sizes,
                         const std::function<void(CountedRef<ImageTile>)>& result, unsigned threads)
{
    orderTrilinearSizes(source->size(), sizes);
    CountedRef<ImageTile> current = source;
    // The half of "current", when a step of the previous size made it.
    CountedRef<ImageTile> half;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const Vector2i size = sizes[i];
        while (halvesBefore(size, current->size())) {
            current = half ? std::move(half) : scaleBilinear(current, current->size() / 2, threads);
            half = {};
        }
        const std::vector<Vector2i> steps = trilinearSteps(current->size(), size);
        CountedRef<ImageTile> scaled = current;
        std::size_t next = 0;
        // The next size starts by halving this picture: that and this size's first step read it once.
        if (i + 1 < sizes.size() && halvesBefore(sizes[i + 1], current->size()) && !steps.empty()
            && steps[0] != current->size() / 2) {
            const PixelFormat format = current->getAnyStorageTarget()->internalFormat();
            auto pixels = current->getStorage<BufferImageStorage2D>(false);
            if (!pixels)
                throw std::runtime_error("The pixels of an image tile cannot be read");
            auto first = CountedRef<ImageBuffer>::create(steps[0], format);
            auto second = CountedRef<ImageBuffer>::create(current->size() / 2, format);
            resampleBilinearTwice(*pixels->buffer(), *first, *second, threads);
            scaled = CountedRef<ImageTile>::create(std::move(first), ImageRenderFlags{});
            half = CountedRef<ImageTile>::create(std::move(second), ImageRenderFlags{});
            next = 1;
        }
        for (; next < steps.size(); ++next)
            scaled = scaleBilinear(scaled, steps[next], threads);
        result(std::move(scaled));
    }
}

} // namespace quillo
