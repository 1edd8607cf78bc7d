#pragma once
// The last adapter of the chain: every format an enabled FreeImage plugin
// recognises by content or, failing that, by extension (PNG, TIFF, WebP,
// OpenEXR, JPEG 2000, JPEG XR, Targa, BMP, GIF and the rest; never camera
// RAW, PICT nor XBM). Saving writes every format FreeImage can write.
#include <cstdint>
#include <string_view>

#include "imageio/ImageFormat.h"

struct FIBITMAP;

namespace quillo {

struct FreeImageImageFormat {
    static constexpr std::string_view name = "FreeImageImageFormat";

    // The largest delivered width and height, after crop and downscale.
    static constexpr int maxDeliveredDimension = 16384;
    // The largest image FreeImage is allowed to decode, in bytes of pixels;
    // checked on the header before the pixels are allocated.
    static constexpr std::uint64_t maxDecodedBytes = std::uint64_t(3) << 30;
    // Decoded bytes per byte of file beyond which a header is not believed
    // (above what deflate, LZW, run lengths and JPEG reach on real images),
    // and the size always allowed.
    static constexpr std::uint64_t maxExpansionRatio = 4096;
    static constexpr std::uint64_t minExpansionAllowance = std::uint64_t(64) << 20;

    static ImageIOStatus load(ImageInputStream& stream, std::string_view extension, MetadataSink& metadata,
                              const ImageLoadSettings& settings, ImageLoadResult& result);
    static ImageIOStatus save(CountedRef<const ImageBuffer> image, ImageOutputStream& stream,
                              std::string_view extension, const ImageSaveSettings& settings,
                              const MetadataMap& metadata);
};

// The metadata of "bitmap" to the handler (not for the null handler), and
// the pixels of "pixels" (the bitmap itself, its thumbnail, or null for
// none) into a new buffer. unsupportedFormat for pixel layouts it cannot
// convert.
ImageIOStatus loadFreeImage(CountedRef<ImageBuffer>& image, FIBITMAP* bitmap, FIBITMAP* pixels,
                            MetadataSink& metadata);

} // namespace quillo
