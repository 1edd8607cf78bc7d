#pragma once
// What the adapters that decode whole images do afterwards: crop to the
// requested rectangle, shrink by the largest whole factor that keeps the
// size target, and refuse results beyond the delivered-size limit.
#include "base/handles/CountedRef.h"
#include "base/image/ImageBuffer.h"
#include "core/log/Log.h"
#include "imageio/ImageIOTypes.h"

namespace quillo {

enum class FitOutcome { ok, emptyCrop, tooLarge };

// The whole-number factor for the size target: a component of 0 leaves its
// axis free; 1 when nothing constrains.
int downscaleFactor(Vector2i size, Vector2i target);

// "image" (may be null: sizes only) shows the whole decoded image of size
// "size". Fills result.uncroppedSize and result.cropRect, and crops and
// shrinks "image" to match. emptyCrop: the crop misses the image (no image
// remains); tooLarge: logged on "log", no image remains.
FitOutcome fitDecodedImage(CountedRef<ImageBuffer>& image, Vector2i size, const ImageLoadSettings& settings,
                           ImageLoadResult& result, int maxDimension, const LogChannel& log);

} // namespace quillo
