/*
 * Brings a decoded image and its reported geometry to what the load settings ask for, in a fixed
 * order: crop, shrink, then the size limit. The rectangle arithmetic runs whether or not there are
 * pixels, so a load without pixels still reports its sizes. Shrinking works on the cropped pixels,
 * and its factor comes from the size of the whole image, not of the crop.
 */
#include "imageio/freeimage/DecodedImageFitting.h"

#include <algorithm>
#include <climits>

#include "base/image/BoxScaling.h"

namespace quillo {

int downscaleFactor(Vector2i size, Vector2i target)
{
    // INT_MAX marks that no axis constrains. The smaller ratio wins so that neither axis falls
    // below its target: 4000 x 3000 for a target of 1000 x 1000 gives min(4, 3) = 3.
    int factor = INT_MAX;
    for (int axis = 0; axis < 2; ++axis)
        if (target[axis] > 0)
            factor = std::min(factor, size[axis] / target[axis]);
    return factor == INT_MAX ? 1 : std::max(factor, 1);
}

FitOutcome fitDecodedImage(CountedRef<ImageBuffer>& image, Vector2i size, const ImageLoadSettings& settings,
                           ImageLoadResult& result, int maxDimension, const LogChannel& log)
{
    result.uncroppedSize = size;
    result.cropRect = Recti{Vector2i(0, 0), size};
    if (settings.hasCropRect()) {
        const Recti& wanted = settings.cropRect;
        result.cropRect = Recti{max_v(result.cropRect.mins, wanted.mins), min_v(result.cropRect.maxs, wanted.maxs)};
        if (result.cropRect.isEmpty()) {
            image.reset();
            return FitOutcome::emptyCrop;
        }
        if (image) {
            // A small part is copied so that it does not keep the whole decode alive.
            const std::int64_t part = std::int64_t(result.cropRect.width()) * result.cropRect.height();
            if (part * 2 < std::int64_t(image->width()) * image->height())
                image = image->copySubImage(result.cropRect);
            else
                image->cropInPlace(result.cropRect);
        }
    }
    const int factor = downscaleFactor(result.uncroppedSize, settings.sizeTarget);
    if (factor >= 2) {
        const auto up = [factor](int v) { return (v + factor - 1) / factor; };
        const Vector2i cropSize = result.cropRect.extents();
        result.uncroppedSize = Vector2i(up(result.uncroppedSize.x()), up(result.uncroppedSize.y()));
        // The box grid starts at the crop, so the shrunk crop keeps its own
        // rounded-up size inside the shrunk image.
        result.cropRect.mins = Vector2i(result.cropRect.mins.x() / factor, result.cropRect.mins.y() / factor);
        // With factor 2, x from 3 to 8 in a width of 10 becomes 1 to 1 + 3 = 4 in a width of 5. A
        // start rounded down plus an extent rounded up cannot pass the rounded-up image edge.
        result.cropRect.maxs = result.cropRect.mins + Vector2i(up(cropSize.x()), up(cropSize.y()));
        if (image) {
            auto scaled = CountedRef<ImageBuffer>::create(result.cropRect.extents(), image->pixelFormat());
            boxScale(scaled, image);
            image = scaled;
        }
    }
    // Tested last, so a huge image still passes when its cropped and shrunk form is small enough.
    if (image && (image->width() > maxDimension || image->height() > maxDimension)) {
        log.error("Cropped image size too large to be loaded: {} x {}", image->width(), image->height());
        image.reset();
        return FitOutcome::tooLarge;
    }
    return FitOutcome::ok;
}

} // namespace quillo
