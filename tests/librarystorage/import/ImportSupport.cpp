/*
 * Builds photos for the import tests, reads and writes their tags by running exiftool through the
 * shell, and wraps both caches in free functions. A test holds a cache by its shared pointer and
 * passes it back here for each read or write of metadata, so it never needs the full cache class.
 * A cache made here is closed through one of the shutdown helpers.
 */
#include "tests/librarystorage/import/ImportSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "cache/globalcache/GlobalCache.h"
#include "cache/imagecache/ImageCache.h"
#include "imageio/jpeg/JPEGEncoder.h"

namespace quillo::test {

// The x counts bytes of the row rather than pixels, so the three channels of one pixel differ.
// Seed 9 starts the first row with 279 & 0xff = 23.
std::string makeJPEG(int width, int height, unsigned seed)
{
    const auto bytes = encodeJPEG(
        width, height, 3,
        [&](int y, std::span<std::uint8_t> row) {
            for (std::size_t x = 0; x < row.size(); ++x)
                row[x] = static_cast<std::uint8_t>((x * 7 + y * 3 + seed * 31) & 0xff);
        },
        {});
    return std::string(bytes.begin(), bytes.end());
}

bool exiftoolAvailable() { return std::system("exiftool -ver > /dev/null 2>&1") == 0; }

void writeCaptureDate(const std::filesystem::path& file, const std::string& dateTime, const std::string& offset)
{
    // With -overwrite_original exiftool leaves no backup file beside the photo.
    std::string command = "exiftool -q -overwrite_original '-DateTimeOriginal=" + dateTime + "'";
    if (!offset.empty())
        command += " '-OffsetTimeOriginal=" + offset + "'";
    command += " '" + file.string() + "' > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("exiftool failed on " + file.string());
}

std::string exiftoolTag(const std::filesystem::path& file, const std::string& tag)
{
    // The -s3 option prints the bare value without the tag's name.
    const std::string command = "exiftool -s3 -" + tag + " '" + file.string() + "'";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        ::pclose(pipe);
    }
    // The printed value ends in a line break, which would spoil a comparison with plain text.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

std::shared_ptr<GlobalCache> newGlobalCache(const std::filesystem::path& folder)
{
    return std::make_shared<GlobalCache>(folder);
}

std::shared_ptr<ImageCache> newImageCache(const std::filesystem::path& folder)
{
    return std::make_shared<ImageCache>(folder);
}

bool hasCachedMetadata(ImageCache& cache, const ULID& id) { return cache.hasMetadata(id); }
Metadata cachedMetadata(ImageCache& cache, const ULID& id) { return cache.getMetadata(id); }
void setCachedMetadata(ImageCache& cache, const ULID& id, const Metadata& metadata)
{
    cache.setMetadata(id, metadata, {});
}

void shutdownCaches(GlobalCache& global, ImageCache& library)
{
    global.dispose();
    library.shutdown();
}

void shutdownImageCache(ImageCache& cache) { cache.shutdown(); }

} // namespace quillo::test
