// The image cache on camera media, end to end (decode, scale, colour
// conversion, encode, store of both thumbnails): generated 24-megapixel DNG
// files (with a 1620 x 1080 JPEG preview, and without one), generated
// 1080p MP4 clips (one key frame each); and the metadata read of one such
// file.
//
// Set CACHE_MEDIA_BENCH_DIR to keep the generated files between runs and
// CACHE_MEDIA_BENCH_WORKERS for the number of load workers (default 3).
//
//   bench_cache_media                    the benchmarks
//   bench_cache_media --write-files      only writes the files (for peer runs)
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "video/VideoIO.h"

#include "cache/imagecache/FileMetadataReader.h"
#include "cache/imagecache/ImageCache.h"
#include "tests/imageio/raw/DngWriter.h"
#include "tests/support/LoopTest.h"

namespace {

using namespace quillo;
using quillo::test::runInLoop;

std::filesystem::path benchDir()
{
    if (const char* dir = std::getenv("CACHE_MEDIA_BENCH_DIR"))
        return dir;
    return std::filesystem::temp_directory_path() / "quillo-cache-media-bench";
}

unsigned workerCount()
{
    const char* text = std::getenv("CACHE_MEDIA_BENCH_WORKERS");
    return text ? static_cast<unsigned>(std::atoi(text)) : 3u;
}

ULID idOf(int i)
{
    ULID id;
    id.data[0] = 2;
    id.data[14] = static_cast<std::uint8_t>(i >> 8);
    id.data[15] = static_cast<std::uint8_t>(i);
    return id;
}

// DNG files of 6000 x 4000, made once; the scene differs per file by its
// white level.
std::vector<std::filesystem::path> dngFiles(bool withPreview, int count)
{
    auto dir = benchDir() / (withPreview ? "dng-preview" : "dng-bare");
    std::filesystem::create_directories(dir);
    std::vector<std::filesystem::path> out;
    for (int i = 0; i < count; ++i) {
        auto path = dir / ("raw" + std::to_string(i) + ".dng");
        if (!std::filesystem::exists(path)) {
            test::DngRecipe recipe;
            recipe.width = 6000;
            recipe.height = 4000;
            recipe.whiteLevel = 16383 - 64 * std::uint32_t(i);
            if (withPreview) {
                recipe.previewWidth = 1620;
                recipe.previewHeight = 1080;
            }
            auto bytes = test::writeDng(recipe);
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
        out.push_back(path);
    }
    return out;
}

// 1920 x 1080 MPEG-4 clips of 2 seconds at 25 frames per second with a key
// frame every second, made once by our video output.
std::vector<std::filesystem::path> mp4Files(int count)
{
    auto dir = benchDir() / "mp4";
    std::filesystem::create_directories(dir);
    std::vector<std::filesystem::path> out;
    for (int i = 0; i < count; ++i) {
        auto path = dir / ("clip" + std::to_string(i) + ".mp4");
        if (!std::filesystem::exists(path)) {
            VideoOutputSettings settings;
            settings.container = "mp4";
            settings.encoder = "mpeg4";
            settings.pixelFormat = "yuv420p";
            settings.width = 1920;
            settings.height = 1080;
            settings.frameRate = 25;
            settings.encoderOptions = {{"g", "25"}, {"qscale", "4"}};
            auto output = createVideoOutput(path, settings);
            for (int frame = 0; frame < 50; ++frame)
                output->writeFrame([&](const CountedRef<ImageBuffer>& buffer) {
                    for (int y = 0; y < buffer->height(); ++y) {
                        auto row = buffer->getScanline(y);
                        for (int x = 0; x < buffer->width(); ++x) {
                            row[3 * x] = std::uint8_t((x + 4 * frame + 16 * i) & 255);
                            row[3 * x + 1] = std::uint8_t((y * 255 / buffer->height()) & 255);
                            row[3 * x + 2] = std::uint8_t(((x + y) / 8 + frame) & 255);
                        }
                    }
                });
        }
        out.push_back(path);
    }
    return out;
}

// Both stored thumbnails of every file, requests in flight on every worker.
void thumbnailsOf(benchmark::State& state, const std::vector<std::filesystem::path>& files, const std::string& name)
{
    auto folder = benchDir() / ("cache-" + name);
    std::uint64_t made = 0;
    for (auto _ : state) {
        std::filesystem::remove_all(folder);
        runInLoop([&] {
            ImageCache cache(folder, {}, workerCount());
            std::vector<Task> tasks;
            for (std::size_t i = 0; i < files.size(); ++i)
                tasks.push_back(runTask([&, i] { cache.load(idOf(int(i)), urlNode(files[i]), {256, 171}); }));
            for (auto& task : tasks)
                task.join();
            for (std::size_t i = 0; i < files.size(); ++i)
                made += cache.loadRawThumbnailData(idOf(int(i)), 1).size() > 5 ? 1 : 0;
            cache.shutdown();
        });
    }
    if (made != files.size() * state.iterations())
        state.SkipWithError("not every file got its 1024 thumbnail");
    state.counters["files/s"] =
        benchmark::Counter(double(files.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DNGThumbnailsPerSecond(benchmark::State& state)
{
    const bool preview = state.range(0) != 0;
    thumbnailsOf(state, dngFiles(preview, preview ? 24 : 6), preview ? "dng-preview" : "dng-bare");
}
BENCHMARK(BM_DNGThumbnailsPerSecond)->ArgName("preview")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_MP4ThumbnailsPerSecond(benchmark::State& state)
{
    std::vector<std::filesystem::path> files;
    try {
        files = mp4Files(24);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    thumbnailsOf(state, files, "mp4");
}
BENCHMARK(BM_MP4ThumbnailsPerSecond)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The metadata read alone (on the event-loop thread in the cache), per file.
void BM_MetadataRead(benchmark::State& state)
{
    std::vector<std::filesystem::path> files;
    try {
        files = state.range(0) == 0 ? dngFiles(true, 24) : mp4Files(24);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    std::size_t next = 0;
    runInLoop([&] {
        for (auto _ : state) {
            Metadata record;
            ExtendedMetadataFields fields;
            loadMetadataFromDisk(urlNode(files[next++ % files.size()]), record, fields, nullptr);
            benchmark::DoNotOptimize(record);
        }
    });
}
BENCHMARK(BM_MetadataRead)->ArgName("mp4")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "--write-files") {
        dngFiles(true, 24);
        dngFiles(false, 6);
        mp4Files(24);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
