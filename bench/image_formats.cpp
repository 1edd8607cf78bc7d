// Thumbnails of 256 and 1024 px (long edge) from the formats the general
// and JPEG XL adapters read: a 16-bit TIFF, an 8K PNG and a JPEG XL file,
// generated once by our own savers into QUILLO_BENCH_IMAGES (default
// /tmp/quillo-bench-image-formats). Each thumbnail is loaded at the size
// target (whole-factor box scaling in the adapter) and box-scaled to its
// final size, on one thread: ms per file, bytes read from the file and the
// process's peak RSS.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "base/image/BoxScaling.h"
#include "base/image/BufferImageStorage.h"
#include "base/image/FitAspect.h"
#include "base/image/PixelCodec.h"
#include "base/storage/PosixFileStream.h"
#include "imageio/ImageLoader.h"
#include "imageio/ImageSaver.h"
#include "support/ProcessMemory.h"

namespace {

using namespace quillo;

std::filesystem::path imageFolder()
{
    const char* folder = std::getenv("QUILLO_BENCH_IMAGES");
    // An empty variable counts as unset, so the files don't end up in the current folder.
    return folder && *folder ? folder : "/tmp/quillo-bench-image-formats";
}

// A photo-like picture: smooth ramps with a little grain.
CountedRef<ImageBuffer> picture(int width, int height, PixelFormat format)
{
    auto buffer = CountedRef<ImageBuffer>::create(width, height, format);
    std::vector<RGBColor> row(static_cast<std::size_t>(width));
    // The fixed start makes the same picture on each run.
    std::uint32_t seed = 7;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // The top four bits give 0 to 15, so the grain runs from -8/512 to 7/512, about -0.016
            // to 0.014.
            const float grain = float(int(seed >> 28) - 8) / 512.0f;
            // Red ramps across, green ramps down, and blue is a checkerboard of 64 px squares at
            // 0.2 and 0.6: pixel (64, 0) gives 1 % 2 = 1, so 0.6 before grain.
            row[std::size_t(x)] = RGBColor(float(x) / float(width) + grain, float(y) / float(height) + grain,
                                           ((x / 64 + y / 64) % 2) * 0.4f + 0.2f + grain);
        }
        encode(format, buffer->getScanline(y), row);
    }
    return buffer;
}

// Writes the file only when the name is not there yet. An existing file is not compared with the
// size, format or settings asked for, so after changing these use a new name or empty the folder.
std::filesystem::path makeFile(const std::string& name, int width, int height, PixelFormat format,
                               ImageSaveSettings settings = {})
{
    std::filesystem::create_directories(imageFolder());
    const auto path = imageFolder() / name;
    if (!std::filesystem::exists(path)) {
        if (!saveImageFile(picture(width, height, format), path, "", settings, {}))
            throw std::runtime_error("Could not write " + path.string());
    }
    return path;
}

const std::filesystem::path& tiffFile()
{
    // The static makes the file on the first call only; the lambda is called at once to fill in
    // the settings.
    static const auto path = makeFile("rgb16.tif", 6000, 4000, PixelFormat::rgb48u, [] {
        ImageSaveSettings s;
        s.flags = {ImageSaveFlag::compressDeflate};
        return s;
    }());
    return path;
}

const std::filesystem::path& pngFile()
{
    static const auto path = makeFile("8k.png", 7680, 4320, PixelFormat::rgb24u);
    return path;
}

const std::filesystem::path& jxlFile()
{
    static const auto path = makeFile("photo.jxl", 6000, 4000, PixelFormat::rgb24u, [] {
        ImageSaveSettings s;
        s.quality = 90;
        return s;
    }());
    return path;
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
    // substr(1) drops the dot, so ".tif" becomes "tif"; a path without an extension would make it
    // throw.
    loaded.result = loadImage(stream, path.extension().string().substr(1), NullMetadataHandler::inst, settings);
    loaded.bytesRead = stream.bytesFetched();
    file.close();
    return loaded;
}

std::uint64_t makeThumbnail(const std::filesystem::path& path, int edge)
{
    static std::map<std::filesystem::path, Vector2i> pictureSizes;
    // A new path gets a zero size, which marks it as not read yet. The load without an image fills
    // it in through this reference, so later calls for the path skip that step.
    Vector2i& pictureSize = pictureSizes[path];
    if (pictureSize.isZero())
        pictureSize = loadFile(path, ImageLoadSettings::noImage()).result.uncroppedSize;
    // For the 7680 x 4320 PNG, an edge of 256 gives 256 x 144 and 1024 gives 1024 x 576.
    const Vector2i size = fitAspectRounded(pictureSize, FitMode::inside, {edge, edge});
    ImageLoadSettings settings;
    settings.colorFormat = ColorFormat::sRGB;
    settings.sizeTarget = size;
    Loaded loaded = loadFile(path, settings);
    if (!loaded.result.image)
        throw std::runtime_error("Thumbnail source did not load: " + path.string());
    // Takes a counted reference out of the callback, so the pixels stay alive for the scaling
    // below.
    CountedRef<const ImageBuffer> decoded;
    loaded.result.image->getStorage<BufferImageStorage2D>(true)->readBuffer(
        [&](const CountedRef<const ImageBuffer>& buffer) { decoded = buffer; });
    auto thumbnail = CountedRef<ImageBuffer>::create(size, decoded->pixelFormat());
    boxScale(thumbnail, decoded);
    benchmark::DoNotOptimize(thumbnail->data().data());
    // Counts the thumbnail's own load, not the earlier one that found the picture's size.
    return loaded.bytesRead;
}

// Callers pass the path from tiffFile() and its like, so a missing file is generated before the
// clock starts.
void thumbnails(benchmark::State& state, const std::filesystem::path& path)
{
    const int edge = int(state.range(0));
    std::uint64_t bytesRead = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        bytesRead = makeThumbnail(path, edge);
    state.counters["ms_per_file"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count()
        / double(state.iterations());
    // Taken from the last iteration, not summed; beside file_bytes it shows how much of the file
    // one load fetched.
    state.counters["bytes_read"] = double(bytesRead);
    state.counters["file_bytes"] = double(std::filesystem::file_size(path));
    // A process's peak never falls, so this includes earlier benchmarks and any picture generated
    // in the same run. For one benchmark's own figure, run it alone with its file already made.
    state.counters["peak_rss_mb"] = double(bench::peakRSS()) / (1 << 20);
}

void BM_ThumbnailTIFF16(benchmark::State& state) { thumbnails(state, tiffFile()); }
BENCHMARK(BM_ThumbnailTIFF16)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_ThumbnailPNG8K(benchmark::State& state) { thumbnails(state, pngFile()); }
BENCHMARK(BM_ThumbnailPNG8K)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_ThumbnailJXL(benchmark::State& state) { thumbnails(state, jxlFile()); }
BENCHMARK(BM_ThumbnailJXL)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
