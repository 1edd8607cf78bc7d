#pragma once
// Making and decoding stored thumbnails, their sizes, and the checks a blob
// from a peer passes before it is stored.
#include <cstdint>
#include <string>

#include "base/handles/CountedRef.h"
#include "base/image/ImageTile.h"
#include "base/math/Vector.h"
#include "cache/store/ThumbnailData.h"

namespace quillo {

inline constexpr int storedThumbnailSizes[2] = {256, 1024};
inline constexpr std::uint32_t storedThumbnailFragmentSizes[2] = {25000, 5000};
// A 1536-pixel JPEG stays far below this; larger peer blobs are refused.
inline constexpr std::size_t maxThumbnailBlobSize = 8 * 1024 * 1024;

// The stored size of index 0 (256) or 1 (1024) for an image: shorter side
// the target, never larger than the image, longer side at most 8192.
Vector2i getThumbnailSize(Vector2i imageSize, int index);

// A tile (in the working space, or in sRGB when `inSRGB`) as a JPEG in
// Adobe RGB, or as a WebP in Adobe RGB when its pixels have alpha; {none}
// when encoding fails. The output grows as needed, so any size gets its
// thumbnail.
ThumbnailData createThumbnail(const CountedRef<ImageTile>& tile, bool inSRGB = false);
// Decodes a stored thumbnail near the size into the working space, only
// through the JPEG and WebP decoders (and only bytes that look like the
// format says); null for other formats and for data that does not decode.
CountedRef<ImageTile> decodeThumbnail(const ThumbnailData& thumbnail, Vector2i size);

// Throws for a peer blob that is too large, or whose header names no
// known format; JPEG and WebP payloads (a bare blob is a JPEG) must look
// like one.
void validatePeerThumbnailBlob(const std::string& blob);

} // namespace quillo
