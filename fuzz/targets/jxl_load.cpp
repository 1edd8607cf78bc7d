// JPEG XL loading over an in-memory stream: metadata boxes, scaled and
// cropped decodes.
#include "imageio/jxl/JXLImageFormat.h"
#include "support/ImageLoadFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return quillo::fuzz::fuzzImageLoad<quillo::JXLImageFormat>(data, size, {"jxl", {4, 4}, {{2, 1}, {9, 5}}, true});
}
