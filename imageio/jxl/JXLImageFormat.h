#pragma once
// The JPEG XL adapter: files recognised by their signature (a bare
// codestream or the container), decoded whole by libjxl into 16-bit float
// RGB or RGBA with the Exif and XMP boxes as metadata; saving writes one
// frame, lossless or at a distance from the quality.
#include <cstdint>
#include <string_view>

#include "base/metadata/ExifOrientation.h"
#include "imageio/ImageFormat.h"

namespace quillo {

struct JXLImageFormat {
    static constexpr std::string_view name = "JXLImageFormat";

    // The largest delivered width and height, after crop and downscale.
    static constexpr int maxDeliveredDimension = 16384;
    // The largest file read into memory.
    static constexpr std::uint64_t maxFileBytes = std::uint64_t(1) << 30;
    // The largest image decoded, in bytes of 16-bit float pixels.
    static constexpr std::uint64_t maxDecodedBytes = std::uint64_t(3) << 30;
    // Decoded bytes per byte of file beyond which a header is not believed,
    // and the size always allowed.
    static constexpr std::uint64_t maxExpansionRatio = 4096;
    static constexpr std::uint64_t minExpansionAllowance = std::uint64_t(64) << 20;

    static ImageIOStatus load(ImageInputStream& stream, std::string_view extension, MetadataSink& metadata,
                              const ImageLoadSettings& settings, ImageLoadResult& result);
    static ImageIOStatus save(CountedRef<const ImageBuffer> image, ImageOutputStream& stream,
                              std::string_view extension, const ImageSaveSettings& settings,
                              const MetadataMap& metadata);

    // JPEG XL orientations 2 to 8 are the EXIF ones; anything else is normal.
    static ExifOrientation toExifOrientation(std::uint32_t orientation);
    // The encoder distance for a quality below 100 (lossless at 100).
    static float distanceForQuality(int quality);
};

} // namespace quillo
