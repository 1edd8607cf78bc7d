#pragma once
// JPEG encoding with libjpeg into memory, row by row.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/image/ImageBuffer.h"
#include "imageio/ImageIOTypes.h"

namespace quillo {

struct JPEGMarkerSegment {
    int code = 0xE1; // APPn as 0xE0 + n
    std::vector<std::uint8_t> payload;
};

struct JPEGEncodeOptions {
    int quality = 90;
    ImageSaveSubsampling subsampling = ImageSaveSubsampling::sample420;
    bool progressive = false;
    bool optimize = false;
    // Written after the JFIF header, in this order.
    std::vector<JPEGMarkerSegment> segments;
    std::vector<std::uint8_t> iccProfile;
};

// Fills row y: width * components bytes (grey, or red, green, blue).
using JPEGRowSource = std::function<void(int y, std::span<std::uint8_t> row)>;

// Throws std::runtime_error with the library's message on failure.
std::vector<std::uint8_t> encodeJPEG(int width, int height, int components, const JPEGRowSource& rows,
                                     const JPEGEncodeOptions& options);
// An rgb24u, bgr24u or luminance8u buffer.
std::vector<std::uint8_t> encodeJPEG(const ImageBuffer& image, const JPEGEncodeOptions& options);

} // namespace quillo
