#pragma once
// Fitting an image size into bounds while keeping its proportions.
#include <cstdint>

#include "base/math/Vector.h"

namespace quillo {

enum class FitMode : std::int32_t {
    stretch = 0, // the bounds as they are
    inside = 1,  // the largest size of the image's proportions inside the bounds
    outside = 2, // the smallest size of the image's proportions covering the bounds
};

// Throws when the image size is not positive in both components.
GenVector<double, 2> fitAspect(GenVector<double, 2> imageSize, FitMode mode, GenVector<double, 2> bounds);
// fitAspect on the sizes as doubles, each component rounded up.
GenVector<int, 2> fitAspectRounded(GenVector<int, 2> imageSize, FitMode mode, GenVector<int, 2> bounds);

} // namespace quillo
