/*
 * Resizes shared image tiles by reading their buffer storage, resampling into new buffers and
 * wrapping those as new tiles. The single bilinear step is the building block: the trilinear path
 * chains it over intermediate sizes, while the multi-size path gives the shared stepping template
 * a callback that fills two buffers from one source.
 */
#include "base/image/TileScaling.h"

#include <algorithm>
#include <stdexcept>

#include "base/image/BilinearScaling.h"
#include "base/image/TrilinearMulti.h"

namespace quillo {

CountedRef<ImageTile> scaleBilinear(const CountedRef<ImageTile>& source, Vector2i size, unsigned threads)
{
    if (size.x() <= 0 || size.y() <= 0)
        throw std::invalid_argument("Cannot scale an image to a size of " + toString(size) + ".");
    // An unchanged size returns before any storage is touched, so the result may be the caller's
    // own tile rather than a fresh one.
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
    // Going from 1000 x 1000 to 200 x 200 passes through 500 and 250 before the last step to 200.
    for (const Vector2i step : trilinearSteps(source->size(), size))
        current = scaleBilinear(current, step, threads);
    return current;
}

void scaleTrilinearMulti(const CountedRef<ImageTile>& source, std::span<Vector2i> sizes,
                         const std::function<void(CountedRef<ImageTile>)>& result, unsigned threads)
{
    detail::scaleTrilinearSizes(source, sizes, result, threads,
        [](const CountedRef<ImageTile>& picture, Vector2i first, Vector2i half, unsigned workers) {
            const PixelFormat format = picture->getAnyStorageTarget()->internalFormat();
            auto pixels = picture->getStorage<BufferImageStorage2D>(false);
            if (!pixels)
                throw std::runtime_error("The pixels of an image tile cannot be read");
            auto one = CountedRef<ImageBuffer>::create(first, format);
            auto other = CountedRef<ImageBuffer>::create(half, format);
            resampleBilinearTwice(*pixels->buffer(), *one, *other, workers);
            // The order of the pair matters: the template ties it to the scaled picture and the
            // half. For 1000 to 600 and 400, one read gives 600 and 500, and 400 continues from
            // 500.
            return std::pair{CountedRef<ImageTile>::create(std::move(one), ImageRenderFlags{}),
                             CountedRef<ImageTile>::create(std::move(other), ImageRenderFlags{})};
        });
}

} // namespace quillo
