// JPEG loading: metadata-only loads (bytes read from the file), and
// thumbnails of 256 and 1024 px (long edge) from 24- and 50-megapixel
// JPEGs: decoded at the smallest covering DCT scale, box-scaled to size and
// encoded as JPEG, on one thread, with ms per file, bytes read per file and
// the process's peak RSS.
//
// BM_Thumbnails100 makes one size from the same 100 24-megapixel files in a
// single iteration, so that a whole run of this program can be compared with
// `vipsthumbnail -s SIZE` over the same files on the same cores. The files
// are generated once into QUILLO_BENCH_IMAGES (default
// /tmp/quillo-bench-image-load): f000.jpg .. f099.jpg (6000 x 4000) and
// big.jpg (8660 x 5774).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/image/BoxScaling.h"
#include "base/image/BufferImageStorage.h"
#include "base/image/FitAspect.h"
#include "base/storage/PosixFileStream.h"
#include "imageio/ImageLoader.h"
#include "imageio/jpeg/JPEGEncoder.h"
#include "support/GrainyPicture.h"
#include "support/ProcessMemory.h"

namespace {

using namespace quillo;
using quillo::bench::writeGrainyPicture;

constexpr int fileCount = 100;

std::filesystem::path imageFolder()
{
    const char* folder = std::getenv("QUILLO_BENCH_IMAGES");
    return folder && *folder ? folder : "/tmp/quillo-bench-image-load";
}

// A photo-like picture: smooth ramps with a little grain, different per seed.
void writePicture(const std::filesystem::path& path, int width, int height, std::uint32_t seed)
{
    JPEGEncodeOptions options;
    options.quality = 90;
    options.segments.push_back({0xE1, {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
    writeGrainyPicture(path, width, height, seed, options);
}

const std::vector<std::filesystem::path>& smallFiles()
{
    static const std::vector<std::filesystem::path> files = [] {
        std::filesystem::create_directories(imageFolder());
        std::vector<std::filesystem::path> made;
        for (int i = 0; i < fileCount; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "f%03d.jpg", i);
            made.push_back(imageFolder() / name);
            writePicture(made.back(), 6000, 4000, 17 + i);
        }
        return made;
    }();
    return files;
}

const std::filesystem::path& bigFile()
{
    static const std::filesystem::path file = [] {
        std::filesystem::create_directories(imageFolder());
        writePicture(imageFolder() / "big.jpg", 8660, 5774, 5);
        return imageFolder() / "big.jpg";
    }();
    return file;
}

struct Loaded {
    ImageLoadResult result;
    std::uint64_t bytesRead = 0;
};

Loaded loadFile(const std::filesystem::path& path, const ImageLoadSettings& settings)
{
    FileStream file(CountedRef<RandomAccessStream>(CountedRef<PosixFileStream>::create(path, FileMode::read)));
    BufferedInputStream stream(file);
    Loaded loaded;
    loaded.result = loadImage(stream, "jpg", NullMetadataHandler::inst, settings);
    loaded.bytesRead = stream.bytesFetched();
    file.close();
    return loaded;
}

// One thumbnail as the thumbnail cache makes it: decoded near the size,
// box-scaled to it and encoded. Returns the bytes read from the file.
std::uint64_t makeThumbnail(const std::filesystem::path& path, int edge)
{
    ImageLoadSettings settings;
    settings.colorFormat = ColorFormat::sRGB;
    // The picture's size is known beforehand, as the metadata records
    // hold it when thumbnails are made.
    static std::map<std::filesystem::path, Vector2i> pictureSizes;
    Vector2i& pictureSize = pictureSizes[path];
    if (pictureSize.isZero())
        pictureSize = loadFile(path, ImageLoadSettings::noImage()).result.uncroppedSize;
    const Vector2i size = fitAspectRounded(pictureSize, FitMode::inside, {edge, edge});
    settings.sizeTarget = size;
    Loaded loaded = loadFile(path, settings);
    if (!loaded.result.image)
        throw std::runtime_error("Thumbnail source did not load: " + path.string());
    CountedRef<const ImageBuffer> decoded;
    loaded.result.image->getStorage<BufferImageStorage2D>(true)->readBuffer(
        [&](const CountedRef<const ImageBuffer>& buffer) { decoded = buffer; });
    auto thumbnail = CountedRef<ImageBuffer>::create(size, decoded->pixelFormat());
    boxScale(thumbnail, decoded);
    JPEGEncodeOptions options;
    options.quality = 85;
    benchmark::DoNotOptimize(encodeJPEG(*thumbnail, options));
    return loaded.bytesRead;
}

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_MetadataOnly(benchmark::State& state)
{
    const auto& path = smallFiles().front();
    std::uint64_t bytesRead = 0;
    for (auto _ : state)
        bytesRead = loadFile(path, ImageLoadSettings::noImage()).bytesRead;
    state.counters["bytes_read"] = double(bytesRead);
    state.counters["file_bytes"] = double(std::filesystem::file_size(path));
}
BENCHMARK(BM_MetadataOnly)->Unit(benchmark::kMicrosecond);

void thumbnails(benchmark::State& state, const std::filesystem::path& path)
{
    const int edge = int(state.range(0));
    std::uint64_t bytesRead = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        bytesRead = makeThumbnail(path, edge);
    state.counters["ms_per_file"] = millisecondsSince(start) / double(state.iterations());
    state.counters["bytes_read"] = double(bytesRead);
    state.counters["peak_rss_mb"] = double(bench::peakRSS()) / (1 << 20);
}

void BM_Thumbnail24MP(benchmark::State& state)
{
    thumbnails(state, smallFiles().front());
}
BENCHMARK(BM_Thumbnail24MP)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_Thumbnail50MP(benchmark::State& state)
{
    thumbnails(state, bigFile());
}
BENCHMARK(BM_Thumbnail50MP)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_Thumbnails100(benchmark::State& state)
{
    const auto& files = smallFiles();
    const int edge = int(state.range(0));
    std::uint64_t bytesRead = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        for (const auto& path : files)
            bytesRead += makeThumbnail(path, edge);
    state.counters["ms_per_file"] = millisecondsSince(start) / double(state.iterations() * files.size());
    state.counters["bytes_read_per_file"] = double(bytesRead) / double(state.iterations() * files.size());
    state.counters["peak_rss_mb"] = double(bench::peakRSS()) / (1 << 20);
}
BENCHMARK(BM_Thumbnails100)->Arg(256)->Arg(1024)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
