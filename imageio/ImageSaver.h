#pragma once
// Encodes one image buffer into a stream, in the format a file extension
// names, by the first adapter of the chain that writes it.
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/handles/CountedRef.h"
#include "base/image/ImageBuffer.h"
#include "imageio/ImageFormat.h"

namespace quillo {

// Writes from the stream's position; the stream is neither rewound nor
// closed, and on failure may hold part of the output. True when an adapter
// wrote the image.
bool saveImage(CountedRef<const ImageBuffer> image, ImageOutputStream& stream, std::string_view extension,
               const ImageSaveSettings& settings, const MetadataMap& metadata);

// Saves into a local file: the image goes into a hidden temporary sibling,
// which is synced and renamed onto the target. A failed save leaves the
// target as it was and removes the temporary file. The extension names the
// format (empty: the target's own extension).
bool saveImageFile(CountedRef<const ImageBuffer> image, const std::filesystem::path& target,
                   std::string_view extension, const ImageSaveSettings& settings, const MetadataMap& metadata);

// Runs the writer on a new hidden temporary sibling of the target. When it
// answers true the sibling is synced and renamed onto the target; when it
// answers false or throws, the sibling is removed and the target stays.
bool replaceFileWith(const std::filesystem::path& target, const std::function<bool(ImageOutputStream&)>& writer);

} // namespace quillo
