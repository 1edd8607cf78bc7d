// Camera RAW loading over generated 24-megapixel DNG files (Bayer with a
// JPEG preview, X-Trans): the embedded preview, a development for a
// 1024-pixel target (half size for Bayer), a full development, and a
// metadata-only read with the bytes it takes through the stream bridge.
// Loads run in the pool of RAW worker processes; the "InProcess" runs call
// the decoder directly, so the difference is the isolation's cost per load,
// and the "PerLoadWorker" runs start a new worker for every load (a pool
// whose workers serve one request each), as before the workers were kept.
// BM_RawWorkerRoundTrip is the isolation's cost alone (a file the worker
// refuses). The "File" runs develop at half size from a DNG on disk,
// opened as the loading front end opens it: through the pool, in process,
// and with "dcraw_emu -h" (Debian's libraw-bin, skipped when missing) on the
// same file in the same run.
//
//   bench_raw_load                          the benchmarks
//   bench_raw_load --write FAMILY PATH      writes the family's DNG (bayer, xtrans)
//   bench_raw_load --develop-1024 PATH      one development at target 1024, for
//                                           timing the whole process against
//                                           "dcraw_emu -h" on the same file
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/metadata/XMPMetadataHandler.h"
#include "bench/support/ProcessMemory.h"
#include "base/storage/PosixFileStream.h"
#include "core/log/Log.h"
#include "imageio/raw/LibRAWImageFormat.h"
#include "imageio/raw/RawDecoder.h"
#include "imageio/raw/RawWorkerClient.h"
#include "imageio/raw/RawWorkerPool.h"
#include "tests/imageio/CountingStream.h"
#include "tests/imageio/raw/DngWriter.h"

namespace quillo {
namespace {

test::DngRecipe familyRecipe(const std::string& family)
{
    test::DngRecipe recipe;
    recipe.width = 6000;
    recipe.height = 4000;
    recipe.xtrans = family == "xtrans";
    if (!recipe.xtrans) {
        recipe.previewWidth = 1620;
        recipe.previewHeight = 1080;
    }
    return recipe;
}

const std::vector<std::uint8_t>& family(const std::string& name)
{
    static const auto bayer = test::writeDng(familyRecipe("bayer"));
    static const auto xtrans = test::writeDng(familyRecipe("xtrans"));
    return name == "xtrans" ? xtrans : bayer;
}

using test::CountingStream;

using LoadFunction = ImageIOStatus (*)(ImageInputStream&, std::string_view, MetadataSink&, const ImageLoadSettings&,
                                       ImageLoadResult&);

// A new worker for every load.
ImageIOStatus loadInNewWorker(ImageInputStream& stream, std::string_view extension, MetadataSink& metadata,
                              const ImageLoadSettings& settings, ImageLoadResult& result)
{
    static RawWorkerPool pool([] {
        RawWorkerPool::Options options;
        options.requestsPerWorker = 1;
        return options;
    }());
    return loadRawIsolated(pool, stream, extension, metadata, settings, result);
}

ImageLoadResult loadOnce(const std::vector<std::uint8_t>& bytes, const ImageLoadSettings& settings,
                         LoadFunction load = &LibRAWImageFormat::load)
{
    MemoryInputStream stream(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
    MetadataSink sink(NullMetadataHandler::inst);
    ImageLoadResult result;
    if (load(stream, "dng", sink, settings, result) != ImageIOStatus::ok)
        throw std::runtime_error("RAW load failed");
    return result;
}

void runLoads(benchmark::State& state, const std::string& name, const ImageLoadSettings& settings,
              LoadFunction load = &LibRAWImageFormat::load)
{
    const auto& bytes = family(name);
    int width = 0;
    for (auto _ : state) {
        const ImageLoadResult result = loadOnce(bytes, settings, load);
        width = result.image ? result.image->width() : 0;
        benchmark::DoNotOptimize(width);
    }
    state.counters["width"] = width;
    state.counters["peakRSS_MB"] = double(bench::peakRSS()) / (1 << 20);
}

void BM_RawPreview(benchmark::State& state, std::string name)
{
    ImageLoadSettings settings;
    settings.minRepresentation = ImageRepresentation::preview;
    settings.maxRepresentation = ImageRepresentation::preview;
    runLoads(state, name, settings);
}

void BM_RawDevelop1024(benchmark::State& state, std::string name)
{
    ImageLoadSettings settings;
    settings.sizeTarget = {1024, 1024};
    runLoads(state, name, settings);
}

void BM_RawDevelop1024InProcess(benchmark::State& state, std::string name)
{
    ImageLoadSettings settings;
    settings.sizeTarget = {1024, 1024};
    runLoads(state, name, settings, &loadRawInProcess);
}

void BM_RawDevelopFull(benchmark::State& state, std::string name)
{
    runLoads(state, name, ImageLoadSettings::defaults());
}

void BM_RawDevelopFullPerLoadWorker(benchmark::State& state, std::string name)
{
    runLoads(state, name, ImageLoadSettings::defaults(), &loadInNewWorker);
}

void runMetadataLoads(benchmark::State& state, const std::string& name, LoadFunction load)
{
    const auto& bytes = family(name);
    std::uint64_t bytesRead = 0;
    for (auto _ : state) {
        XMPMetadataHandler handler([](bool, std::string_view, const XMPLazyValue&) { return true; });
        CountingStream stream(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
        MetadataSink sink(handler);
        ImageLoadResult result;
        load(stream, "dng", sink, ImageLoadSettings::noImage(), result);
        handler.finalize();
        bytesRead = stream.bytesRead;
    }
    state.counters["bytesRead"] = double(bytesRead);
    state.counters["fileBytes"] = double(bytes.size());
    state.counters["peakRSS_MB"] = double(bench::peakRSS()) / (1 << 20);
}

void BM_RawMetadata(benchmark::State& state, std::string name)
{
    runMetadataLoads(state, name, &LibRAWImageFormat::load);
}

void BM_RawMetadataInProcess(benchmark::State& state, std::string name)
{
    runMetadataLoads(state, name, &loadRawInProcess);
}

void BM_RawMetadataPerLoadWorker(benchmark::State& state, std::string name)
{
    runMetadataLoads(state, name, &loadInNewWorker);
}

// Handing a worker the bytes and reading its answer.
void runRoundTrips(benchmark::State& state, LoadFunction load)
{
    const std::vector<std::uint8_t> bytes(64, 0x5a);
    for (auto _ : state) {
        MemoryInputStream stream(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
        MetadataSink sink(NullMetadataHandler::inst);
        ImageLoadResult result;
        if (load(stream, "dng", sink, ImageLoadSettings::noImage(), result) != ImageIOStatus::unsupportedFormat)
            throw std::runtime_error("the worker did not answer");
    }
}

void BM_RawWorkerRoundTrip(benchmark::State& state) { runRoundTrips(state, &LibRAWImageFormat::load); }

void BM_RawWorkerRoundTripPerLoadWorker(benchmark::State& state) { runRoundTrips(state, &loadInNewWorker); }

BENCHMARK(BM_RawWorkerRoundTrip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawWorkerRoundTripPerLoadWorker)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RawMetadataInProcess, bayer, std::string("bayer"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RawMetadata, bayer, std::string("bayer"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RawMetadataPerLoadWorker, bayer, std::string("bayer"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RawMetadata, xtrans, std::string("xtrans"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RawPreview, bayer, std::string("bayer"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RawDevelop1024InProcess, bayer, std::string("bayer"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_RawDevelop1024, bayer, std::string("bayer"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_RawDevelop1024, xtrans, std::string("xtrans"))->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_RawDevelopFull, bayer, std::string("bayer"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_RawDevelopFullPerLoadWorker, bayer, std::string("bayer"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_RawDevelopFull, xtrans, std::string("xtrans"))->Unit(benchmark::kMillisecond)->Iterations(1);

// The file as the loading front end hands it over: a buffered stream over
// the opened file.
ImageLoadResult loadFile(
    const char* path, const ImageLoadSettings& settings, LoadFunction load = &LibRAWImageFormat::load)
{
    FileStream file(CountedRef<RandomAccessStream>(CountedRef<PosixFileStream>::create(path, FileMode::read)));
    if (!file.isOpen())
        throw std::runtime_error("cannot open the file");
    BufferedInputStream stream(file);
    MetadataSink sink(NullMetadataHandler::inst);
    ImageLoadResult result;
    if (load(stream, "dng", sink, settings, result) != ImageIOStatus::ok)
        throw std::runtime_error("RAW load failed");
    return result;
}

// The Bayer DNG on disk, written once per run.
const std::filesystem::path& bayerFile()
{
    static const std::filesystem::path path = [] {
        const auto folder = std::filesystem::temp_directory_path() / "quillo-bench-raw";
        std::filesystem::create_directories(folder);
        const auto file = folder / "bayer.dng";
        const auto& bytes = family("bayer");
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return file;
    }();
    return path;
}

void runFileDevelopments(benchmark::State& state, LoadFunction load)
{
    ImageLoadSettings settings;
    settings.sizeTarget = {1024, 1024};
    const std::string path = bayerFile().string();
    int width = 0;
    for (auto _ : state) {
        const ImageLoadResult result = loadFile(path.c_str(), settings, load);
        width = result.image ? result.image->width() : 0;
        benchmark::DoNotOptimize(width);
    }
    state.counters["width"] = width;
}

void BM_RawDevelopHalfFile(benchmark::State& state) { runFileDevelopments(state, &LibRAWImageFormat::load); }
void BM_RawDevelopHalfFileInProcess(benchmark::State& state) { runFileDevelopments(state, &loadRawInProcess); }

void BM_RawDevelopHalfFileDcrawEmu(benchmark::State& state)
{
    if (std::system("command -v dcraw_emu > /dev/null 2>&1") != 0) {
        state.SkipWithError("dcraw_emu is not installed (Debian's libraw-bin): peer skipped");
        return;
    }
    const std::string command = "dcraw_emu -h -Z " + (bayerFile().parent_path() / "dcraw.ppm").string() + " "
        + bayerFile().string() + " > /dev/null 2>&1";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("dcraw_emu failed");
            return;
        }
}

// In turn, so that each pair runs on the same machine state.
BENCHMARK(BM_RawDevelopHalfFileInProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RawDevelopHalfFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RawDevelopHalfFileDcrawEmu)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
} // namespace quillo

int main(int argc, char** argv)
{
    using namespace quillo;
    setLogLevel(LogLevel::warn);
    if (argc == 4 && std::strcmp(argv[1], "--write") == 0) {
        const auto bytes = test::writeDng(familyRecipe(argv[2]));
        std::ofstream(argv[3], std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--develop-1024") == 0) {
        ImageLoadSettings settings;
        settings.sizeTarget = {1024, 1024};
        settings.colorFormat = ColorFormat::sRGB;
        const ImageLoadResult result = loadFile(argv[2], settings);
        std::printf("%dx%d\n", result.image ? result.image->width() : 0, result.image ? result.image->height() : 0);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
