#pragma once
// An encoded thumbnail and its blob form: "THF1", one format byte, payload.
// A blob without that header is a JPEG in sRGB; an empty blob is none.
#include <cstdint>
#include <string>
#include <string_view>

namespace quillo {

enum class ThumbnailFormat : std::uint8_t {
    none = 0,
    jpegSRGB = 1,
    jpegAdobeRGB = 2,
    unavailable = 3,
    webpAdobeRGB = 4,
};

inline constexpr std::string_view thumbnailBlobMagic = "THF1";
inline constexpr std::size_t thumbnailHeaderSize = 5;

// Whether a format byte names a known format.
constexpr bool isKnownThumbnailFormat(std::uint8_t format) { return format <= 4; }

struct ThumbnailData {
    std::string data; // payload
    ThumbnailFormat format = ThumbnailFormat::none;

    friend bool operator==(const ThumbnailData&, const ThumbnailData&) = default;
};

// The format byte is passed on unchanged, known or not.
ThumbnailData decodeThumbnailBlob(std::string blob);
std::string encodeThumbnailBlob(const ThumbnailData& thumbnail);

} // namespace quillo
