#include "imageio/jpeg/JPEGImageFormat.h"

namespace quillo {

ImageIOStatus JPEGImageFormat::load(ImageInputStream&, std::string_view, MetadataSink&, const ImageLoadSettings&,
                                    ImageLoadResult&)
{
    return ImageIOStatus::unsupportedFormat;
}

} // namespace quillo
