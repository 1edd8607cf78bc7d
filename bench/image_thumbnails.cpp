// Thumbnails of 256 and 1024 px from a 24-megapixel 8-bit RGB image through
// image tiles, on one thread and on all cores, beside libvips shrinking the
// same raw image (stored in its own .v format) to the same sizes on as many
// threads; and the longest hold of the storage manager's lock while several
// threads make, convert, scale and drop tiles.
//
// The vips figures are whole runs of the `vips` command; BM_VipsStartup is
// the same command on a tiny image, the part of each run that is not scaling.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "base/image/FitAspect.h"
#include "base/image/ImageTile.h"
#include "base/image/RowBands.h"
#include "base/image/TileScaling.h"

namespace {

using namespace quillo;

const Vector2i photoSize(6000, 4000);

CountedRef<ImageBuffer> makePhoto()
{
    auto rgb = CountedRef<ImageBuffer>::create(photoSize, PixelFormat::rgb24u);
    std::mt19937 random(42);
    for (int y = 0; y < photoSize.y(); ++y) {
        auto row = rgb->getScanline(y);
        for (int x = 0; x < photoSize.x(); ++x) {
            const unsigned noise = random() & 15;
            row[x * 3] = static_cast<std::uint8_t>((x * 255 / photoSize.x() + noise) & 255);
            row[x * 3 + 1] = static_cast<std::uint8_t>((y * 255 / photoSize.y() + noise) & 255);
            row[x * 3 + 2] = static_cast<std::uint8_t>(((x + y) & 255) ^ noise);
        }
    }
    return rgb;
}

const CountedRef<ImageTile>& photoTile()
{
    static const CountedRef<ImageTile> tile = CountedRef<ImageTile>::create(makePhoto(), ImageRenderFlags{});
    return tile;
}

unsigned threadsOf(const benchmark::State& state)
{
    return state.range(1) == 0 ? availableImageThreads() : static_cast<unsigned>(state.range(1));
}

Vector2i thumbnailSize(int px) { return fitAspectRounded(photoSize, FitMode::inside, Vector2i(px, px)); }

void sizesAndThreads(benchmark::internal::Benchmark* b)
{
    for (int size : {256, 1024})
        for (int threads : {1, 0}) // 0: all cores
            b->Args({size, threads});
    b->ArgNames({"px", "threads"})->Unit(benchmark::kMillisecond);
}

void thumbnailArgs(benchmark::internal::Benchmark* b)
{
    sizesAndThreads(b);
    b->UseRealTime();
}

void setPixelRate(benchmark::State& state)
{
    state.counters["MP/s"] = benchmark::Counter(double(photoSize.x()) * photoSize.y() / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void BM_TileThumbnail(benchmark::State& state)
{
    const auto& source = photoTile();
    const Vector2i size = thumbnailSize(static_cast<int>(state.range(0)));
    const unsigned threads = threadsOf(state);
    for (auto _ : state) {
        auto result = scaleTrilinear(source, size, threads);
        benchmark::DoNotOptimize(result.get());
    }
    state.counters["threads"] = threads;
    setPixelRate(state);
}
BENCHMARK(BM_TileThumbnail)->Apply(thumbnailArgs);

// Both sizes in one pass, as the image cache makes them.
void BM_TileThumbnailsBoth(benchmark::State& state)
{
    const auto& source = photoTile();
    const unsigned threads = threadsOf(state);
    for (auto _ : state) {
        Vector2i sizes[] = {thumbnailSize(256), thumbnailSize(1024)};
        scaleTrilinearMulti(source, sizes, [](CountedRef<ImageTile> r) { benchmark::DoNotOptimize(r.get()); }, threads);
    }
    state.counters["threads"] = threads;
    setPixelRate(state);
}
BENCHMARK(BM_TileThumbnailsBoth)
    ->Args({0, 1})
    ->Args({0, 0})
    ->ArgNames({"", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The photo as a vips image file, written once per run.
struct VipsFiles {
    std::string directory;
    std::string photo;
    std::string tiny;
    std::string output;
    bool usable = false;

    VipsFiles()
    {
        directory = "/tmp/quillo-bench-thumbnails-" + std::to_string(::getpid());
        photo = directory + "/photo.v";
        tiny = directory + "/tiny.v";
        output = directory + "/out.v";
        if (std::system(("mkdir -p " + directory).c_str()) != 0)
            return;
        const std::string raw = directory + "/photo.raw";
        {
            std::ofstream out(raw, std::ios::binary);
            const auto& buffer = *photo_buffer();
            for (int y = 0; y < buffer.height(); ++y)
                out.write(reinterpret_cast<const char*>(buffer.getScanline(y).data()), std::streamsize(buffer.width()) * 3);
        }
        usable = run("vips rawload " + raw + " " + photo + " 6000 4000 3")
                 && run("vips rawload " + raw + " " + tiny + " 8 8 3");
        std::remove(raw.c_str());
    }
    ~VipsFiles() { [[maybe_unused]] int ignored = std::system(("rm -rf " + directory).c_str()); }

    static CountedRef<const ImageBuffer> photo_buffer()
    {
        return photoTile()->getStorage<BufferImageStorage2D>(false)->buffer();
    }
    static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
};

const VipsFiles& vipsFiles()
{
    static const VipsFiles files;
    return files;
}

void runVips(benchmark::State& state, const std::string& command)
{
    if (!vipsFiles().usable) {
        state.SkipWithError("vips is not installed (Debian's libvips-tools)");
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!VipsFiles::run(command)) {
            state.SkipWithError("vips failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

// vips resize with the linear kernel: box shrinking by the whole factor, then
// a linear reduction to the size.
void BM_VipsThumbnail(benchmark::State& state)
{
    const unsigned threads = threadsOf(state);
    const double scale = double(state.range(0)) / photoSize.x();
    const std::string command = "VIPS_CONCURRENCY=" + std::to_string(threads) + " vips resize " + vipsFiles().photo
                                + " " + vipsFiles().output + " " + std::to_string(scale) + " --kernel linear";
    runVips(state, command);
    state.counters["threads"] = threads;
}
BENCHMARK(BM_VipsThumbnail)->Apply(sizesAndThreads)->UseManualTime();

void BM_VipsStartup(benchmark::State& state)
{
    runVips(state, "VIPS_CONCURRENCY=1 vips resize " + vipsFiles().tiny + " " + vipsFiles().output + " 0.5 --kernel linear");
}
BENCHMARK(BM_VipsStartup)->Unit(benchmark::kMillisecond)->UseManualTime();

// Threads that each make tiles, convert and scale them and drop them, while
// the longest hold of the manager's lock is recorded.
void BM_StorageManagerLockHold(benchmark::State& state)
{
    const int threadCount = static_cast<int>(state.range(0));
    const auto tiny = CountedRef<ImageBuffer>::create(64, 64, PixelFormat::rgba32u, RGBColor{0.5f, 0.5f, 0.5f, 1});
    std::int64_t operations = 0;
    std::int64_t longest = 0;
    for (auto _ : state) {
        resetImageStorageManagerLockHold();
        std::atomic<std::int64_t> done{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 2000; ++i) {
                    auto tile = CountedRef<ImageTile>::create(tiny->dup(), ImageRenderFlags{});
                    auto storage = tile->getStorage<BufferImageStorage2D>(true);
                    auto scaled = scaleBilinear(tile, {16, 16});
                    auto copy = tile->createTile({8, 8});
                    copy->copyFrom(scaled, {0, 0}, {0, 0}, {8, 8});
                    benchmark::DoNotOptimize(copy->internalFormat());
                    done.fetch_add(6, std::memory_order_relaxed);
                }
            });
        for (auto& thread : threads)
            thread.join();
        operations += done.load();
        longest = std::max<std::int64_t>(longest, longestImageStorageManagerLockHold().count());
    }
    state.counters["longest_hold_us"] = double(longest) / 1000.0;
    state.counters["tile_ops/s"] = benchmark::Counter(double(operations), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StorageManagerLockHold)->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
