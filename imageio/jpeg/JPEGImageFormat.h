#pragma once
// The first adapter of the chain: every stream beginning with FF D8 FF,
// whatever its extension, decoded with libjpeg at the smallest DCT scale
// that covers the size target and only over the rows and columns a crop
// needs. Metadata, the ICC profile and the EXIF thumbnail come from the
// file's marker segments.
#include <string_view>

#include "imageio/ImageFormat.h"

namespace quillo {

struct JPEGImageFormat {
    static constexpr std::string_view name = "TurboJPEGImageFormat";

    // Bytes read over a file stream when the full image is not wanted.
    static constexpr std::size_t headerPrefixSize = 98304;
    // The largest decoded width and height.
    static constexpr int maxDecodedDimension = 16384;

    static ImageIOStatus load(ImageInputStream& stream, std::string_view extension, MetadataSink& metadata,
                              const ImageLoadSettings& settings, ImageLoadResult& result);
    // JPEG files are written by the general adapter.
    static ImageIOStatus save(CountedRef<const ImageBuffer> image, ImageOutputStream& stream,
                              std::string_view extension, const ImageSaveSettings& settings,
                              const MetadataMap& metadata)
    {
        return saveNotSupported(std::move(image), stream, extension, settings, metadata);
    }
};

} // namespace quillo
