// Photoshop composites and video poster frames.
//
// BM_PsdComposite: a generated 8-bit RGB document of about 100 MB, read from
// its file and reduced for a size target of 1024, with the process's peak
// resident memory. BM_PosterFrame*: a 4K H.264 clip of two seconds written by
// our video output stream, opened from its file, the first picture (as
// `ffmpeg -ss 0 -i clip -frames:v 1` decodes it) and the poster frame in the
// middle, decoded on several threads and converted to BGR.
//
// For a whole-process comparison with the ffmpeg command the program takes
// `--poster-once <clip>`: one open and first picture, then exit.
// `--write-clip <path>` and `--write-psd <path>` write the inputs.
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/storage/PosixFileStream.h"
#include "imageio/ImageLoader.h"
#include "tests/support/LoopTest.h"
#include "video/VideoIO.h"

namespace {

using namespace quillo;

constexpr int psdSide = 5800; // 3 × 5800² bytes: about 100 MB of pixels

const std::filesystem::path& folder()
{
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() / "quillo-bench-psd-video";
        std::filesystem::create_directories(p);
        return p;
    }();
    return path;
}

void put16(std::ofstream& out, unsigned v)
{
    const char b[2] = {char(v >> 8), char(v)};
    out.write(b, 2);
}
void put32(std::ofstream& out, std::uint32_t v)
{
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
}

// Header, empty sections and a raw composite, written row by row.
void writeLargePsd(const std::filesystem::path& path)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write("8BPS", 4);
    put16(out, 1);
    out.write("\0\0\0\0\0\0", 6);
    put16(out, 3);
    put32(out, psdSide);
    put32(out, psdSide);
    put16(out, 8);
    put16(out, 3);
    put32(out, 0); // colour mode data
    // Image resources: the version information with a real composite.
    put32(out, 12 + 14);
    out.write("8BIM", 4);
    put16(out, 1057);
    put16(out, 0);
    put32(out, 14);
    put32(out, 1);
    out.put(1);
    put32(out, 0);
    put32(out, 0);
    out.put(0); // pad to even
    put32(out, 0); // layers and masks
    put16(out, 0); // raw
    std::vector<char> row(psdSide);
    for (int channel = 0; channel < 3; ++channel)
        for (int y = 0; y < psdSide; ++y) {
            for (int x = 0; x < psdSide; ++x)
                row[std::size_t(x)] = char((x * (channel + 1) + y) >> 4);
            out.write(row.data(), std::streamsize(row.size()));
        }
}

void writeClip(const std::filesystem::path& path)
{
    VideoOutputSettings settings;
    settings.container = "mp4";
    settings.encoder = "libx264";
    settings.pixelFormat = "yuv420p";
    settings.width = 3840;
    settings.height = 2160;
    settings.frameRate = 25;
    settings.encoderOptions = {{"preset", "ultrafast"}};
    auto output = createVideoOutput(path, settings);
    for (int frame = 0; frame < 50; ++frame)
        output->writeFrame([&](const CountedRef<ImageBuffer>& buffer) {
            for (int y = 0; y < buffer->height(); ++y) {
                auto line = buffer->getScanline(y);
                for (std::size_t x = 0; x < line.size(); ++x) {
                    // A moving gradient with some grain, so the clip is not trivially small.
                    const std::uint32_t grain = std::uint32_t(x * 2654435761u ^ std::size_t(y) * 40503u ^ std::size_t(frame) * 97u) >> 28;
                    line[x] = std::uint8_t(((x / 3 + std::size_t(y) + std::size_t(frame) * 8) >> 3) + grain);
                }
            }
        });
}

const std::filesystem::path& psdFile()
{
    static const std::filesystem::path path = [] {
        auto p = folder() / "large.psd";
        if (!std::filesystem::exists(p))
            writeLargePsd(p);
        return p;
    }();
    return path;
}

const std::filesystem::path& clipFile()
{
    static const std::filesystem::path path = [] {
        auto p = folder() / "clip-4k.mp4";
        if (!std::filesystem::exists(p))
            writeClip(p);
        return p;
    }();
    return path;
}

double peakResidentMB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void BM_PsdComposite(benchmark::State& state)
{
    const auto path = psdFile();
    ImageLoadSettings settings;
    settings.colorFormat = ColorFormat::sRGB;
    settings.sizeTarget = {1024, 1024};
    Vector2i size;
    for (auto _ : state) {
        FileStream file(CountedRef<PosixFileStream>::create(path, FileMode::read));
        const auto result = loadImage(file, "psd", NullMetadataHandler::inst, settings);
        if (!result.image) {
            state.SkipWithError("no image");
            return;
        }
        size = result.image->size();
    }
    state.counters["width"] = size.x();
    state.counters["height"] = size.y();
    state.counters["peak_rss_MB"] = peakResidentMB();
    state.counters["file_MB"] = double(std::filesystem::file_size(path)) / 1e6;
}
BENCHMARK(BM_PsdComposite)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Opens the clip through the storage layer, as the caches do.
void posterFrame(const std::filesystem::path& path, bool middle)
{
    test::runInLoop([&] {
        auto stream = openVideoStream(URL::fromNativePath(path));
        if (middle)
            stream->quickSeek(stream->duration() / 2);
        stream->readFrame();
        benchmark::DoNotOptimize(stream->frameBuffer()->getScanline(0)[0]);
    });
}

void BM_PosterFrameFirst(benchmark::State& state)
{
    const auto path = clipFile();
    for (auto _ : state)
        posterFrame(path, false);
}
BENCHMARK(BM_PosterFrameFirst)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_PosterFrameMiddle(benchmark::State& state)
{
    const auto path = clipFile();
    for (auto _ : state)
        posterFrame(path, true);
}
BENCHMARK(BM_PosterFrameMiddle)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--poster-once") == 0) {
        posterFrame(argv[2], false);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--write-clip") == 0) {
        writeClip(argv[2]);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--write-psd") == 0) {
        writeLargePsd(argv[2]);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
