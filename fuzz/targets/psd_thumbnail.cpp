// Photoshop documents through the loader as thumbnails are made (metadata,
// a small size target, then a crop) with little memory: a document may not
// make the reader allocate more than its stored data can fill. Run the
// fuzzer with -malloc_limit_mb=64; the replay caps the address space.
#include "imageio/psd/PSDImageFormat.h"
#include "support/ImageLoadFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quillo::fuzz::limitMemory(std::uint64_t(64) << 20);
    return quillo::fuzz::fuzzImageLoad<quillo::PSDImageFormat>(data, size, {"psb", {160, 120}, {{3, 2}, {50, 40}}, true});
}
