#pragma once

#include <cstddef>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "base/image/BilinearScaling.h"

namespace quillo::detail {

// Scales one picture to several sizes along their trilinear steps, largest
// first. Where the next size starts by halving a picture that this size's
// first step also reads, "twice" makes both from one reading. Picture is a
// counted reference with size(); scaleBilinear(picture, size, threads) and
// twice(picture, first, half, threads) -> pair<Picture, Picture> scale it.
template <class Picture, class Result, class Twice>
void scaleTrilinearSizes(Picture source, std::span<Vector2i> sizes, const Result& result, unsigned threads,
                         const Twice& twice)
{
    orderTrilinearSizes(source->size(), sizes);
    Picture current = std::move(source);
    // The half of "current", when a step of the previous size made it.
    Picture half;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const Vector2i size = sizes[i];
        while (halvesBefore(size, current->size())) {
            current = half ? std::move(half) : scaleBilinear(current, current->size() / 2, threads);
            half = {};
        }
        const std::vector<Vector2i> steps = trilinearSteps(current->size(), size);
        Picture scaled = current;
        std::size_t next = 0;
        if (i + 1 < sizes.size() && halvesBefore(sizes[i + 1], current->size()) && !steps.empty()
            && steps[0] != current->size() / 2) {
            std::tie(scaled, half) = twice(current, steps[0], current->size() / 2, threads);
            next = 1;
        }
        for (; next < steps.size(); ++next)
            scaled = scaleBilinear(std::move(scaled), steps[next], threads);
        result(std::move(scaled));
    }
}

} // namespace quillo::detail
