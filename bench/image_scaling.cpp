// Thumbnails from a 24-megapixel 8-bit RGB image by box scaling and by
// trilinear reduction, on one thread and on all cores, and the throughput of
// the box-scaling kernel of each component type and channel count.
#include <algorithm>
#include <random>

#include <benchmark/benchmark.h>

#include "base/image/BilinearScaling.h"
#include "base/image/BoxScaling.h"
#include "base/image/FitAspect.h"
#include "base/image/RowBands.h"

namespace {

using namespace quillo;

const Vector2i photoSize(6000, 4000);

// Smooth gradients with noise, made once.
CountedRef<const ImageBuffer> makeImage(Vector2i size, PixelFormat format)
{
    auto rgb = CountedRef<ImageBuffer>::create(size, PixelFormat::rgb24u);
    std::mt19937 random(42);
    for (int y = 0; y < size.y(); ++y) {
        auto row = rgb->getScanline(y);
        for (int x = 0; x < size.x(); ++x) {
            const unsigned noise = random() & 15;
            row[x * 3] = static_cast<std::uint8_t>((x * 255 / size.x() + noise) & 255);
            row[x * 3 + 1] = static_cast<std::uint8_t>((y * 255 / size.y() + noise) & 255);
            row[x * 3 + 2] = static_cast<std::uint8_t>(((x + y) & 255) ^ noise);
        }
    }
    if (format == PixelFormat::rgb24u)
        return rgb;
    return rgb->convertTo(format);
}

const CountedRef<const ImageBuffer>& photo()
{
    static const CountedRef<const ImageBuffer> image = makeImage(photoSize, PixelFormat::rgb24u);
    return image;
}

unsigned threadsOf(const benchmark::State& state)
{
    return state.range(1) == 0 ? availableImageThreads() : static_cast<unsigned>(state.range(1));
}

void thumbnailArgs(benchmark::internal::Benchmark* b)
{
    for (int size : {256, 1024})
        for (int threads : {1, 0}) // 0: all cores
            b->Args({size, threads});
    b->ArgNames({"px", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

// The whole factor that keeps the box-scaled image at least the thumbnail size.
void BM_BoxThumbnail(benchmark::State& state)
{
    const auto& source = photo();
    const int target = static_cast<int>(state.range(0));
    const int factor = std::max(1, std::max(photoSize.x(), photoSize.y()) / target);
    const Vector2i size = (photoSize + Vector2i::filled(factor - 1)) / factor;
    const unsigned threads = threadsOf(state);
    for (auto _ : state) {
        auto dst = CountedRef<ImageBuffer>::create(size, source->pixelFormat());
        boxScale(dst, source, threads);
        benchmark::DoNotOptimize(dst->data().data());
    }
    state.counters["MP/s"] = benchmark::Counter(double(photoSize.x()) * photoSize.y() / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BoxThumbnail)->Apply(thumbnailArgs);

void BM_TrilinearThumbnail(benchmark::State& state)
{
    const auto& source = photo();
    const int target = static_cast<int>(state.range(0));
    const Vector2i size = fitAspectRounded(photoSize, FitMode::inside, Vector2i(target, target));
    const unsigned threads = threadsOf(state);
    for (auto _ : state) {
        auto result = scaleTrilinear(source, size, threads);
        benchmark::DoNotOptimize(result->data().data());
    }
    state.counters["MP/s"] = benchmark::Counter(double(photoSize.x()) * photoSize.y() / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TrilinearThumbnail)->Apply(thumbnailArgs);

// Both thumbnail sizes in one pass, as the image cache makes them.
void BM_TrilinearMultiThumbnails(benchmark::State& state)
{
    const auto& source = photo();
    const unsigned threads = threadsOf(state);
    for (auto _ : state) {
        Vector2i sizes[] = {fitAspectRounded(photoSize, FitMode::inside, Vector2i(256, 256)),
                            fitAspectRounded(photoSize, FitMode::inside, Vector2i(1024, 1024))};
        scaleTrilinearMulti(source, sizes, [](CountedRef<const ImageBuffer> r) { benchmark::DoNotOptimize(r.get()); },
                            threads);
    }
}
BENCHMARK(BM_TrilinearMultiThumbnails)
    ->Args({0, 1})
    ->Args({0, 0})
    ->ArgNames({"", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The image cache's shape: the picture as the JPEG decoder gives it at the
// scale that covers the 1024 thumbnail (3/8 of 6000 x 4000, BGR), to both
// stored thumbnail sizes in one pass, on one thread.
void BM_TrilinearCacheThumbnails(benchmark::State& state)
{
    static const auto decoded = makeImage(Vector2i(2250, 1500), PixelFormat::bgr24u);
    for (auto _ : state) {
        Vector2i sizes[] = {Vector2i(1536, 1024), Vector2i(384, 256)};
        scaleTrilinearMulti(decoded, sizes, [](CountedRef<const ImageBuffer> r) { benchmark::DoNotOptimize(r.get()); });
    }
}
BENCHMARK(BM_TrilinearCacheThumbnails)->Unit(benchmark::kMillisecond)->UseRealTime();

// Source bytes per second of halving on one thread, per kernel.
void BM_BoxScaleKernel(benchmark::State& state)
{
    const auto format = static_cast<PixelFormat>(state.range(0));
    static const Vector2i size(2000, 1500);
    const auto source = makeImage(size, format);
    const Vector2i half = (size + Vector2i::one) / 2;
    auto dst = CountedRef<ImageBuffer>::create(half, format);
    for (auto _ : state) {
        boxScale(dst, source, 1);
        benchmark::DoNotOptimize(dst->data().data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(size.x()) * size.y() * pixelSize(format));
    state.SetLabel(std::string(pixelFormatName(format)));
}
BENCHMARK(BM_BoxScaleKernel)
    ->Arg(int(PixelFormat::luminance8u))
    ->Arg(int(PixelFormat::rgb24u))
    ->Arg(int(PixelFormat::rgba32u))
    ->Arg(int(PixelFormat::luminance16u))
    ->Arg(int(PixelFormat::rgb48u))
    ->Arg(int(PixelFormat::rgba64u))
    ->Arg(int(PixelFormat::luminance32i))
    ->Arg(int(PixelFormat::rgba128i))
    ->Arg(int(PixelFormat::luminance32u))
    ->Arg(int(PixelFormat::rgba128u))
    ->Arg(int(PixelFormat::luminance16f))
    ->Arg(int(PixelFormat::rgb48f))
    ->Arg(int(PixelFormat::rgba64f))
    ->Arg(int(PixelFormat::luminance32f))
    ->Arg(int(PixelFormat::rgb96f))
    ->Arg(int(PixelFormat::rgba128f))
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
