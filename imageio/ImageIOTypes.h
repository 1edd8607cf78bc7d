#pragma once
// The records that travel between the callers of image loading and saving,
// the front ends and the codec adapters.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <boost/describe/enum.hpp>

#include "base/containers/EnumSet.h"
#include "base/handles/CountedRef.h"
#include "base/image/ImageTile.h"
#include "base/image/colour/ColorProfile.h"
#include "base/math/Rect.h"
#include "base/math/Vector.h"
#include "base/storage/IOPriority.h"

namespace quillo {

// The answer of every codec adapter.
enum class ImageIOStatus : std::uint32_t {
    ok = 0,                // handled; the result holds whatever the settings allowed
    unsupportedFormat = 1, // not this adapter's format: the next adapter is asked
    formatError = 2,       // this adapter's format, but damaged or not decodable
    ioError = 3,           // reading or writing the stream failed
    error = 4,             // any other failure (set-up, limits)
};

std::string_view imageIOStatusName(ImageIOStatus status);

// The renditions a load may deliver, from no pixels to the full image.
enum class ImageRepresentation : std::uint32_t {
    none = 0,
    thumbnail = 1,
    preview = 2,
    full = 3,
};

// The colour space and pixel format of delivered pixels.
enum class ColorFormat : std::uint32_t {
    normal = 0,     // premultiplied Razezoz RGB, 16-bit float (rgb48f, rgba64f)
    sRGB = 1,       // sRGB in the decoded pixel format
    razezozRGB = 2, // Razezoz RGB, not premultiplied, 16-bit float
};

struct ImageLoadSettings {
    ImageRepresentation minRepresentation = ImageRepresentation::full;
    ImageRepresentation maxRepresentation = ImageRepresentation::full;
    ColorFormat colorFormat = ColorFormat::normal;
    // The profile of pixels that bring none; sRGB when not set.
    std::function<ColorProfile()> defaultColorProfile;
    // The size needed; adapters that scale while decoding choose from it. A
    // component of 0 leaves its axis unconstrained; (0, 0) is full size.
    Vector2i sizeTarget;
    // The wanted part of the full-size image; all zero is the whole image.
    Recti cropRect;
    // The format as an extension, with or without a leading "."; empty: from
    // the file name.
    std::string formatExtension;
    IOPriority ioPriority;

    bool isAllowed(ImageRepresentation representation) const
    {
        return minRepresentation <= representation && representation <= maxRepresentation;
    }
    bool hasCropRect() const { return cropRect != Recti{}; }

    // Only the full image.
    static ImageLoadSettings defaults() { return {}; }
    // Metadata only, no pixels.
    static ImageLoadSettings noImage()
    {
        ImageLoadSettings settings;
        settings.minRepresentation = ImageRepresentation::none;
        settings.maxRepresentation = ImageRepresentation::none;
        return settings;
    }
};

struct ImageLoadResult {
    // The delivered pixels; null when none were delivered.
    CountedRef<ImageTile> image;
    // The size of the whole image in the pixel scale of `image`; also set
    // when the size is known but no pixels were delivered.
    Vector2i uncroppedSize;
    // The region of the uncropped image that `image` covers.
    Recti cropRect;
    // The file ends before its image data (its metadata may still have been
    // delivered).
    bool incomplete = false;
};

enum class ImageSaveFlag : std::uint32_t {
    lossless = 0,
    optimize = 1,
    progressive = 2,
    compressUncompressed = 3,
    compressRLE = 4,
    compressZip = 5,
    compressDeflate = 6,
    compressLZW = 7,
    compressJPEG = 8,
    compressBest = 9,
    compressFast = 10,
};
BOOST_DESCRIBE_ENUM(ImageSaveFlag, lossless, optimize, progressive, compressUncompressed, compressRLE, compressZip,
                    compressDeflate, compressLZW, compressJPEG, compressBest, compressFast)

using ImageSaveFlags = EnumSet<ImageSaveFlag>;

// Chroma subsampling of JPEG output.
enum class ImageSaveSubsampling : std::uint32_t {
    sample444 = 0,
    sample422 = 1,
    sample420 = 2,
    sample411 = 3,
};

struct ImageSaveSettings {
    int quality = 95;                 // 0 to 100, for lossy encoders
    double compressionRate = 0.0625;  // for rate-driven encoders
    ImageSaveFlags flags{ImageSaveFlag::optimize};
    ImageSaveSubsampling subSampling = ImageSaveSubsampling::sample420;
    // Written into the file; compared by identity.
    ColorProfile colorProfile;

    bool operator==(const ImageSaveSettings& other) const;
};

std::size_t hashValue(const ImageSaveSettings& settings);

} // namespace quillo

template <>
struct std::hash<quillo::ImageSaveSettings> {
    std::size_t operator()(const quillo::ImageSaveSettings& settings) const { return quillo::hashValue(settings); }
};
