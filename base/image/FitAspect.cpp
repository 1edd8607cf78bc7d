/*
 * Scales an image size to the width and to the height of the bounds, then lets the mode choose
 * between the two results.
 */
#include "base/image/FitAspect.h"

#include <stdexcept>

#include "core/Assert.h"

namespace quillo {

GenVector<double, 2> fitAspect(GenVector<double, 2> imageSize, FitMode mode, GenVector<double, 2> bounds)
{
    // Also refuses NaN.
    if (!(imageSize.x() > 0 && imageSize.y() > 0))
        throw std::invalid_argument("Cannot fit an image of size " + toString(imageSize) + " into bounds.");
    // Multiply first, divide second.
    const Vector2d byWidth(imageSize.x() * bounds.x() / imageSize.x(), imageSize.y() * bounds.x() / imageSize.x());
    const Vector2d byHeight(imageSize.x() * bounds.y() / imageSize.y(), imageSize.y() * bounds.y() / imageSize.y());
    // 400 x 300 into 200 x 100 gives 200 x 150 by width and about 133.3 x 100 by height; as 150 >
    // 100, inside takes the second and outside the first.
    switch (mode) {
    case FitMode::stretch:
        return bounds;
    case FitMode::inside:
        return byWidth.y() > bounds.y() ? byHeight : byWidth;
    case FitMode::outside:
        return byWidth.y() < bounds.y() ? byHeight : byWidth;
    }
    QUILLO_UNREACHABLE("Unknown fit mode.");
}

GenVector<int, 2> fitAspectRounded(GenVector<int, 2> imageSize, FitMode mode, GenVector<int, 2> bounds)
{
    return ceilToInt_v(fitAspect(imageSize.asDouble(), mode, bounds.asDouble()));
}

} // namespace quillo
