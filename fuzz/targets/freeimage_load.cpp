// General-format loading through FreeImage over an in-memory stream:
// metadata, thumbnails, scaled and cropped decodes.
#include "imageio/freeimage/FreeImageImageFormat.h"
#include "support/ImageLoadFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return quillo::fuzz::fuzzImageLoad<quillo::FreeImageImageFormat>(data, size, {"png", {4, 4}, {{2, 1}, {9, 5}}, true});
}
