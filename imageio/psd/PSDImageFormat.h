#pragma once
// The adapter for Photoshop documents (extensions psd and psb): the stored
// composite when the document has a real one, else its visible layers
// composed; cropped and reduced by one whole factor for both axes as the
// settings ask. Metadata comes from the EXIF, IPTC and XMP resources.
#include <string_view>

#include "imageio/ImageFormat.h"

namespace quillo {

struct PSDImageFormat {
    static constexpr std::string_view name = "LibPSDImageFormat";

    static ImageIOStatus load(ImageInputStream& stream, std::string_view extension, MetadataSink& metadata,
                              const ImageLoadSettings& settings, ImageLoadResult& result);
    static ImageIOStatus save(CountedRef<const ImageBuffer> image, ImageOutputStream& stream,
                              std::string_view extension, const ImageSaveSettings& settings,
                              const MetadataMap& metadata)
    {
        return saveNotSupported(std::move(image), stream, extension, settings, metadata);
    }
};

// The whole reduction factor for both axes that brings `size` down to no
// less than `target` on the constrained axes; 1 when no reduction applies.
int psdScaleFactor(Vector2i size, Vector2i target);

} // namespace quillo
