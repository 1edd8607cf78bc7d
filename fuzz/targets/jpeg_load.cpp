// JPEG loading over an in-memory stream: metadata, thumbnails, scaled and
// cropped decodes.
#include "imageio/jpeg/JPEGImageFormat.h"
#include "support/ImageLoadFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return quillo::fuzz::fuzzImageLoad<quillo::JPEGImageFormat>(data, size, {"jpg", {64, 64}, {{8, 8}, {72, 40}}});
}
