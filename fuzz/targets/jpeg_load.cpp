// JPEG loading over an in-memory stream: metadata, thumbnails, scaled and
// cropped decodes. The header keeps a bounded list of segments however many
// the file holds.
#include <cstdlib>

#include "imageio/jpeg/JPEGDecoder.h"
#include "imageio/jpeg/JPEGImageFormat.h"
#include "support/ImageLoadFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using quillo::JPEGDecoder;
    JPEGDecoder decoder;
    if (decoder.readHeader({data, size}, true)
        && decoder.markers().size() > std::size_t(JPEGDecoder::maxKeptSegments + JPEGDecoder::maxICCSegments))
        std::abort();
    return quillo::fuzz::fuzzImageLoad<quillo::JPEGImageFormat>(data, size, {"jpg", {64, 64}, {{8, 8}, {72, 40}}});
}
