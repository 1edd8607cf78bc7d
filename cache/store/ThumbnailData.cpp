/*
 * Converts between a thumbnail and the blob form in which it is stored.
 */
#include "cache/store/ThumbnailData.h"

namespace quillo {

ThumbnailData decodeThumbnailBlob(std::string blob)
{
    if (blob.empty())
        return {};
    // The length test also covers the format byte, so a bare "THF1" counts as JPEG data. "THF1",
    // byte 4 and "abc" give webpAdobeRGB with payload "abc".
    if (blob.size() >= thumbnailHeaderSize && std::string_view(blob).substr(0, 4) == thumbnailBlobMagic) {
        auto format = static_cast<ThumbnailFormat>(static_cast<std::uint8_t>(blob[4]));
        blob.erase(0, thumbnailHeaderSize);
        return {std::move(blob), format};
    }
    return {std::move(blob), ThumbnailFormat::jpegSRGB};
}

std::string encodeThumbnailBlob(const ThumbnailData& thumbnail)
{
    std::string blob;
    blob.reserve(thumbnail.data.size() + thumbnailHeaderSize);
    blob.append(thumbnailBlobMagic);
    blob.push_back(static_cast<char>(thumbnail.format));
    blob.append(thumbnail.data);
    return blob;
}

} // namespace quillo
