#pragma once
// The RAW load itself, run with LibRaw inside the calling process. Only the
// RAW worker calls it: LibRaw is not safe against crafted files.
#include <string_view>

#include "imageio/ImageFormat.h"

namespace quillo {

ImageIOStatus loadRawInProcess(ImageInputStream& stream, std::string_view extension, MetadataSink& metadata,
                               const ImageLoadSettings& settings, ImageLoadResult& result);

} // namespace quillo
