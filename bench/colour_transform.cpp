// Colour transforms: building one 64-point lattice, and converting an 8-bit
// sRGB photo (3000 x 2000) into the working space (and back) through it, on one thread and
// on all cores; Little CMS converting the same pixels directly, for scale.
#include <random>

#include <benchmark/benchmark.h>
#include <lcms2.h>

#include "base/image/RowBands.h"
#include "base/image/colour/ColorTransform.h"
#include "base/image/colour/LittleCms.h"
#include "base/image/colour/WorkingColourSpace.h"
#include "core/log/Log.h"
#include "imageio/colour/ByteLatticeTransform.h"

namespace {

using namespace quillo;

// Six million pixels, a count each Mpx/s counter below is derived from.
const Vector2i photoSize(3000, 2000);

// Writes one byte per channel and touches p[0] to p[2] unconditionally, so it suits 8-bit formats
// with three or four channels. The fixed seed gives the same pixels on every call for a format,
// which keeps runs comparable.
CountedRef<const ImageBuffer> makeImage(PixelFormat format)
{
    // Smooth gradients with noise, as in a photo.
    auto image = CountedRef<ImageBuffer>::create(photoSize, format);
    const unsigned channels = pixelSize(format);
    std::mt19937 random(42);
    for (int y = 0; y < photoSize.y(); ++y) {
        auto row = image->getScanline(y);
        for (int x = 0; x < photoSize.x(); ++x) {
            // One draw from 0 to 15 serves all channels of the pixel.
            const unsigned noise = random() & 15;
            std::uint8_t* p = row.data() + std::size_t(x) * channels;
            // The mask wraps bright values round to dark ones. At x = 2999 the gradient is 2999 *
            // 255 / 3000 = 254; with noise 15 the sum is 269, stored as 13.
            p[0] = static_cast<std::uint8_t>((x * 255 / photoSize.x() + noise) & 255);
            p[1] = static_cast<std::uint8_t>((y * 255 / photoSize.y() + noise) & 255);
            // The XOR touches only the low four bits, so the value stays within a byte without a
            // second mask.
            p[2] = static_cast<std::uint8_t>(((x + y) & 255) ^ noise);
            // Alpha runs from 255 down to 255 - 60 = 195, so no pixel is fully transparent.
            if (channels == 4)
                p[3] = static_cast<std::uint8_t>(255 - (noise << 2));
        }
    }
    return image;
}

unsigned threadsOf(const benchmark::State& state)
{
    return state.range(0) == 0 ? availableImageThreads() : static_cast<unsigned>(state.range(0));
}

// Wall time is reported because the library's default, the CPU time of the main thread, would miss
// work done on other threads.
void threadArgs(benchmark::internal::Benchmark* b)
{
    b->Arg(1)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime(); // 0: all cores
}

ColorTransform toWorkingSpace(PixelFormat from, PixelFormat to)
{
    return createColorTransform(
        createSRGBProfile(), from, createRazezozRGBPremultipliedProfile(), to, ColorTransformIntent::perceptual);
}

void BM_LatticeBuild(benchmark::State& state)
{
    // buildLUT builds anew while the transform has fetched no lattice.
    const ColorTransform transform = toWorkingSpace(PixelFormat::rgba32u, PixelFormat::bgra64f);
    // The transform is created before the loop, so only the lattice build is timed.
    for (auto _ : state)
        benchmark::DoNotOptimize(transform->buildLUT());
}
BENCHMARK(BM_LatticeBuild)->Unit(benchmark::kMillisecond);

// Shared body of the three lattice benchmarks. Both formats must fit the direction: with
// fromWorkingSpace set, from is a working-space format and to an sRGB one; otherwise the reverse.
void convert(benchmark::State& state, PixelFormat from, PixelFormat to, bool fromWorkingSpace)
{
    // makeImage can only fill 8-bit channels, so a working-space source is made by converting the
    // sRGB photo first, outside the timing.
    const auto source = fromWorkingSpace ? toWorkingSpace(PixelFormat::rgba32u, from)
                                               ->transform(*makeImage(PixelFormat::rgba32u), availableImageThreads())
                                         : constCast<ImageBuffer>(makeImage(from));
    const ColorTransform transform = fromWorkingSpace ? createColorTransform(createRazezozRGBPremultipliedProfile(),
                                         from, createSRGBProfile(), to, ColorTransformIntent::perceptual)
                                                      : toWorkingSpace(from, to);
    // One target is overwritten by every pass, which keeps its allocation out of the figures.
    ImageBuffer target(photoSize, to);
    // Without this untimed pass the first iteration would also pay for the fetch.
    transform->transformInto(*source, target); // fetches the lattice
    const unsigned threads = threadsOf(state);
    for (auto _ : state)
        transform->transformInto(*source, target, threads);
    // 64 bits are needed once this is multiplied by the iterations: 400 passes already make 2.4
    // billion pixels, too many for a signed 32-bit integer.
    const std::int64_t pixels = std::int64_t(photoSize.x()) * photoSize.y();
    // Bytes are counted on the source side, so this rate depends on the source format; Mpx/s is
    // the figure to compare between formats and directions.
    state.SetBytesProcessed(state.iterations() * pixels * pixelSize(from));
    // kIsRate divides the total by the elapsed time: 10 passes in 0.5 s are 60 Mpx / 0.5 s = 120
    // Mpx/s.
    state.counters["Mpx/s"]
        = benchmark::Counter(double(state.iterations() * pixels) / 1e6, benchmark::Counter::kIsRate);
}

void BM_SRGBToWorkingSpace_rgba32u(benchmark::State& state)
{
    convert(state, PixelFormat::rgba32u, PixelFormat::bgra64f, false);
}
BENCHMARK(BM_SRGBToWorkingSpace_rgba32u)->Apply(threadArgs);

void BM_SRGBToWorkingSpace_rgb24u(benchmark::State& state)
{
    convert(state, PixelFormat::rgb24u, PixelFormat::bgr48f, false);
}
BENCHMARK(BM_SRGBToWorkingSpace_rgb24u)->Apply(threadArgs);

void BM_WorkingSpaceToSRGB_bgra64f(benchmark::State& state)
{
    convert(state, PixelFormat::bgra64f, PixelFormat::bgra32u, true);
}
BENCHMARK(BM_WorkingSpaceToSRGB_bgra64f)->Apply(threadArgs);

// The thumbnail road's step: a tile into the working form, a new tile each
// time, through the image shader.
void BM_ImageSRGBToNormal_rgba32u(benchmark::State& state)
{
    setLogLevel(LogLevel::error); // every shader run warns that it runs on the CPU
    const auto tile
        = CountedRef<ImageTile>::create(constCast<ImageBuffer>(makeImage(PixelFormat::rgba32u)), ImageRenderFlags());
    // The result is dropped; the call only moves the one-time cost out of the loop.
    imageSRGBToNormal(tile); // fetches the lattice
    const unsigned threads = threadsOf(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(imageSRGBToNormal(tile, threads));
    const std::int64_t pixels = std::int64_t(photoSize.x()) * photoSize.y();
    // Four bytes per pixel of the rgba32u source, the same source-side count as in convert.
    state.SetBytesProcessed(state.iterations() * pixels * 4);
    state.counters["Mpx/s"]
        = benchmark::Counter(double(state.iterations() * pixels) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImageSRGBToNormal_rgba32u)->Apply(threadArgs);

// The stored thumbnails' conversion: 8-bit sRGB into 8-bit Adobe RGB through
// the lattice, on one thread.
void BM_ByteLatticeToAdobeRGB_bgr24u(benchmark::State& state)
{
    const auto source = makeImage(PixelFormat::bgr24u);
    ImageBuffer target(photoSize, PixelFormat::bgr24u);
    const auto transform = createColorTransform(createSRGBProfile(), PixelFormat::bgr24u, createAdobeRGBProfile(),
        PixelFormat::bgr24u, ColorTransformIntent::perceptual);
    // Built from the fetched lattice before the loop, so the loop times the pixel conversion
    // alone. It is declared after the transform and therefore destroyed before it.
    const ByteLatticeTransform lattice(transform->lattice());
    for (auto _ : state)
        lattice.transform(*source, target);
    const std::int64_t pixels = std::int64_t(photoSize.x()) * photoSize.y();
    state.counters["Mpx/s"]
        = benchmark::Counter(double(state.iterations() * pixels) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ByteLatticeToAdobeRGB_bgr24u)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same conversion by Little CMS on one thread: 8-bit RGBA into half floats
// (no premultiplication), and 8-bit RGB into 8-bit RGB, which it optimises.
void littleCms(benchmark::State& state, cmsUInt32Number from, cmsUInt32Number to, PixelFormat fromFormat,
    PixelFormat toFormat, bool toWorking)
{
    const auto source = makeImage(fromFormat);
    ImageBuffer target(photoSize, toFormat);
    const ColorProfile srgb = createSRGBProfile();
    const ColorProfile working = toWorking ? createRazezozRGBProfile() : createAdobeRGBProfile();
    // Little CMS works on raw pointers, so from and to must describe the same channel layout as
    // fromFormat and toFormat. It leaves extra channels unwritten unless cmsFLAGS_COPY_ALPHA is
    // given; for plain RGB the flag has no effect.
    cmsHTRANSFORM transform = cmsCreateTransformTHR(
        getLCMS(), srgb->handle(), from, working->handle(), to, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
    // Converting row by row through getScanline avoids assuming that rows follow each other
    // without padding.
    for (auto _ : state)
        for (int y = 0; y < photoSize.y(); ++y)
            cmsDoTransform(
                transform, source->getScanline(y).data(), target.getScanline(y).data(), cmsUInt32Number(photoSize.x()));
    // The transform is a bare handle that nothing else here frees.
    cmsDeleteTransform(transform);
    const std::int64_t pixels = std::int64_t(photoSize.x()) * photoSize.y();
    state.SetBytesProcessed(state.iterations() * pixels * pixelSize(fromFormat));
    state.counters["Mpx/s"]
        = benchmark::Counter(double(state.iterations() * pixels) / 1e6, benchmark::Counter::kIsRate);
}

void BM_LittleCms_rgba8ToHalfFloat(benchmark::State& state)
{
    littleCms(state, TYPE_RGBA_8, TYPE_BGRA_HALF_FLT, PixelFormat::rgba32u, PixelFormat::bgra64f, true);
}
BENCHMARK(BM_LittleCms_rgba8ToHalfFloat)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LittleCms_rgb8ToAdobeRGB8(benchmark::State& state)
{
    littleCms(state, TYPE_RGB_8, TYPE_RGB_8, PixelFormat::rgb24u, PixelFormat::rgb24u, false);
}
BENCHMARK(BM_LittleCms_rgb8ToAdobeRGB8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
