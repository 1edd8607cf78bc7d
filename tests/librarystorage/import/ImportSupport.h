#pragma once
// Helpers of the import tests kept in their own file: the cache and image
// headers cannot share a file with the node store's.
#include <filesystem>
#include <memory>
#include <string>

#include "filesystem/ULID.h"
#include "filesystem/metadata/Metadata.h"

namespace quillo {
class GlobalCache;
class ImageCache;
}

namespace quillo::test {

// A JPEG of that size made by our encoder, different per seed.
std::string makeJPEG(int width, int height, unsigned seed);
// Sets the capture date with exiftool; false when exiftool is not installed.
bool exiftoolAvailable();
void writeCaptureDate(const std::filesystem::path& file, const std::string& dateTime, const std::string& offset);
std::string exiftoolTag(const std::filesystem::path& file, const std::string& tag);

std::shared_ptr<GlobalCache> newGlobalCache(const std::filesystem::path& folder);
std::shared_ptr<ImageCache> newImageCache(const std::filesystem::path& folder);
bool hasCachedMetadata(ImageCache& cache, const ULID& id);
Metadata cachedMetadata(ImageCache& cache, const ULID& id);
void setCachedMetadata(ImageCache& cache, const ULID& id, const Metadata& metadata);
void shutdownCaches(GlobalCache& global, ImageCache& library);
void shutdownImageCache(ImageCache& cache);

} // namespace quillo::test
