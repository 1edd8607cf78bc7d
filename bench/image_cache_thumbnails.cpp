// Thumbnails of camera-like JPEGs (6000 x 4000, EXIF from a camera) three
// ways in the same run, on the same number of threads:
//   ImageCache   the product's path: ImageCache::load of each file for a
//                256 px thumbnail (record, checksum, both stored
//                thumbnails, stores), fresh cache folder;
//   PlainJPEG    the plain JPEG path: loadImage at the DCT scale near the
//                size, box scaling and JPEG encoding, without the cache; of
//                both thumbnails the cache stores, from one decode
//                (thumbnails:2), and of the 256 one alone (thumbnails:1);
//   CachePictureWork  the picture work of ImageCache::load without the cache
//                (no record, queue or stores): the same decode, trilinear
//                scaling to both sizes, Adobe RGB thumbnails and the 256 px
//                result in the working colour form;
//   Vipsthumbnail `vipsthumbnail -s 256` over the same files (Debian's
//                libvips-tools; skipped with a message when missing);
//   VipsthumbnailBoth  vips making both sizes its faster way:
//                `vipsthumbnail -s 1024`, then `-s 256` from that result.
// Figures: processor time per file (all threads, or the peer's child
// processes) and files per second.
//
// QUILLO_BENCH_FILES (default 1000) files are hard links to 8 distinct
// pictures, generated once into QUILLO_BENCH_THUMBNAILS (default
// /tmp/quillo-bench-cache-thumbnails); QUILLO_BENCH_THREADS (default 2)
// threads or load workers or peer processes.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include "base/image/BoxScaling.h"
#include "base/image/BufferImageStorage.h"
#include "base/storage/PosixFileStream.h"
#include "cache/imagecache/ImageCache.h"
#include "cache/imagecache/ThumbnailCodec.h"
#include "cache/imagecache/ThumbnailColours.h"
#include "base/image/TileScaling.h"
#include "base/image/colour/ColorProfile.h"
#include "imageio/ColorFormatConversion.h"
#include "imageio/ImageLoader.h"
#include "imageio/jpeg/JPEGEncoder.h"
#include "support/GrainyPicture.h"
#include "support/ScratchFolder.h"
#include "support/TiffWriter.h"
#include "tests/support/LoopTest.h"

namespace {

using namespace quillo;
using Clock = std::chrono::steady_clock;
using namespace quillo::bench;

const Vector2i photoSize(6000, 4000);
constexpr int distinctPictures = 8;

int envNumber(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::max(1, std::atoi(text)) : fallback;
}

int fileCount() { return envNumber("QUILLO_BENCH_FILES", 1000); }
int threadCount() { return envNumber("QUILLO_BENCH_THREADS", 2); }

std::filesystem::path imageFolder()
{
    const char* folder = std::getenv("QUILLO_BENCH_THUMBNAILS");
    return folder && *folder ? folder : "/tmp/quillo-bench-cache-thumbnails";
}

// ---- an EXIF block as a camera writes it ----------------------------------

Bytes cameraExif(int seed)
{
    TiffWriter w;
    const std::string time = "2021:05:06 07:08:" + std::to_string(10 + seed);
    const auto exif = w.directory({{0x829A, 5, 1, rational(1, 250)},
                                   {0x829D, 5, 1, rational(28, 10)},
                                   {0x8827, 3, 1, le16(400)},
                                   {0x9003, 2, 20, ascii(time)},
                                   {0x9004, 2, 20, ascii(time)},
                                   {0x920A, 5, 1, rational(50, 1)},
                                   {0xA002, 4, 1, le32(std::uint32_t(photoSize.x()))},
                                   {0xA003, 4, 1, le32(std::uint32_t(photoSize.y()))},
                                   {0xA434, 2, 23, ascii("EF24-105mm f/4L IS USM")}});
    const auto first = w.directory({{0x010F, 2, 6, ascii("Canon")},
                                    {0x0110, 2, 21, ascii("Canon EOS 5D Mark IV")},
                                    {0x0112, 3, 1, le16(1)},
                                    {0x0132, 2, 20, ascii(time)},
                                    {0x8769, 4, 1, le32(exif)}});
    for (int i = 0; i < 4; ++i)
        w.bytes[4 + i] = std::uint8_t(first >> (8 * i));
    Bytes segment = {'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), w.bytes.begin(), w.bytes.end());
    return segment;
}

// A photo-like picture: smooth ramps with grain, different per seed.
void writePicture(const std::filesystem::path& path, std::uint32_t seed)
{
    JPEGEncodeOptions options;
    options.quality = 92;
    options.segments.push_back({0xE1, cameraExif(int(seed))});
    writeGrainyPicture(path, photoSize.x(), photoSize.y(), seed, options);
}

const std::vector<std::filesystem::path>& photos()
{
    static const std::vector<std::filesystem::path> files = [] {
        const auto folder = imageFolder();
        std::filesystem::create_directories(folder / "files");
        for (int i = 0; i < distinctPictures; ++i)
            writePicture(folder / ("picture" + std::to_string(i) + ".jpg"), std::uint32_t(31 + i));
        std::vector<std::filesystem::path> made;
        for (int i = 0; i < fileCount(); ++i) {
            char name[24];
            std::snprintf(name, sizeof name, "f%04d.jpg", i);
            const auto path = folder / "files" / name;
            if (!std::filesystem::exists(path))
                std::filesystem::create_hard_link(folder / ("picture" + std::to_string(i % distinctPictures) + ".jpg"), path);
            made.push_back(path);
        }
        return made;
    }();
    return files;
}

// ---- timing ----------------------------------------------------------------

double seconds(const struct timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

double processorSeconds(int who)
{
    struct rusage usage {};
    ::getrusage(who, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs `run` once per iteration and reports processor time per file and files per second.
template <class Run>
void timeFiles(benchmark::State& state, int who, const Run& run)
{
    const auto& files = photos();
    // The colour table of stored thumbnails is made once per process: not per file.
    ThumbnailColours::shared();
    double processor = 0, wall = 0;
    for (auto _ : state) {
        const double before = processorSeconds(who);
        const auto start = Clock::now();
        if (!run(files))
            return;
        wall += std::chrono::duration<double>(Clock::now() - start).count();
        processor += processorSeconds(who) - before;
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    const double count = double(files.size()) * double(state.iterations());
    state.counters["cpu_ms_per_file"] = processor * 1000 / count;
    state.counters["files_per_s"] = count / wall;
    state.counters["threads"] = threadCount();
}

ULID idOf(std::size_t i)
{
    ULID id;
    id.data[0] = 1;
    id.data[13] = static_cast<std::uint8_t>(i >> 16);
    id.data[14] = static_cast<std::uint8_t>(i >> 8);
    id.data[15] = static_cast<std::uint8_t>(i);
    return id;
}

void BM_ImageCache(benchmark::State& state)
{
    timeFiles(state, RUSAGE_SELF, [&](const std::vector<std::filesystem::path>& files) {
        bench::ScratchFolder folder("cache-thumbnails");
        const Vector2i request = getThumbnailSize(photoSize, 0);
        bool complete = true;
        test::runInLoop([&] {
            ImageCache cache(folder.path() / "cache", {}, static_cast<unsigned>(threadCount()));
            std::vector<Task> tasks;
            std::atomic<std::size_t> next{0};
            // As many requesters as keep the workers busy.
            for (int t = 0; t < 4 * threadCount(); ++t)
                tasks.push_back(runTask([&] {
                    for (std::size_t i; (i = next++) < files.size();)
                        complete = cache.load(idOf(i), urlNode(files[i]), request).image && complete;
                }));
            for (auto& task : tasks)
                task.join();
            cache.shutdown();
        });
        if (!complete)
            state.SkipWithError("a thumbnail was not made");
        return complete;
    });
}
BENCHMARK(BM_ImageCache)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The picture decoded in sRGB at the DCT scale near "size".
CountedRef<ImageTile> decodeNear(const std::filesystem::path& path, Vector2i size)
{
    ImageLoadSettings settings;
    settings.colorFormat = ColorFormat::sRGB;
    settings.sizeTarget = size;
    FileStream file(CountedRef<RandomAccessStream>(CountedRef<PosixFileStream>::create(path, FileMode::read)));
    ImageLoadResult loaded = loadImage(file, "jpg", NullMetadataHandler::inst, settings);
    file.close();
    if (!loaded.image)
        throw std::runtime_error("Thumbnail source did not load: " + path.string());
    return loaded.image;
}

// Runs "work" on every file, shared out to the threads.
template <class Work>
void onThreads(const std::vector<std::filesystem::path>& files, const Work& work)
{
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount(); ++t)
        threads.emplace_back([&] {
            for (std::size_t i; (i = next++) < files.size();)
                work(files[i]);
        });
    for (auto& thread : threads)
        thread.join();
}

// The thumbnails the cache stores for the picture (both, or the 256 one),
// from one decode.
void plainThumbnails(const std::filesystem::path& path, bool both)
{
    std::vector<Vector2i> sizes = {getThumbnailSize(photoSize, 0)};
    if (both)
        sizes.insert(sizes.begin(), getThumbnailSize(photoSize, 1));
    CountedRef<const ImageBuffer> decoded;
    decodeNear(path, sizes[0])->getStorage<BufferImageStorage2D>(true)->readBuffer(
        [&](const CountedRef<const ImageBuffer>& buffer) { decoded = buffer; });
    for (Vector2i size : sizes) {
        auto thumbnail = CountedRef<ImageBuffer>::create(size, decoded->pixelFormat());
        boxScale(thumbnail, decoded);
        JPEGEncodeOptions options;
        options.quality = 90;
        benchmark::DoNotOptimize(encodeJPEG(*thumbnail, options));
    }
}

void BM_PlainJPEG(benchmark::State& state)
{
    const bool both = state.range(0) == 2;
    timeFiles(state, RUSAGE_SELF, [&](const std::vector<std::filesystem::path>& files) {
        onThreads(files, [&](const std::filesystem::path& path) { plainThumbnails(path, both); });
        return true;
    });
}
BENCHMARK(BM_PlainJPEG)->ArgName("thumbnails")->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// What the cache's load does to the picture: the sRGB decode at the larger
// thumbnail's size, both sizes in one trilinear pass, each stored thumbnail
// made, and the asked-for size handed on in the working colour form.
void cachePictureWork(const std::filesystem::path& path)
{
    std::vector<Vector2i> sizes = {getThumbnailSize(photoSize, 1), getThumbnailSize(photoSize, 0)};
    const Vector2i asked = sizes[1];
    scaleTrilinearMulti(decodeNear(path, sizes[0]), sizes, [&](CountedRef<ImageTile> tile) {
        benchmark::DoNotOptimize(createThumbnail(tile, true));
        if (tile->size() == asked) {
            const auto srgb = createSRGBProfile();
            convertColorFormat(tile, srgb, ColorFormat::normal, srgb);
            benchmark::DoNotOptimize(tile);
        }
    });
}

void BM_CachePictureWork(benchmark::State& state)
{
    timeFiles(state, RUSAGE_SELF, [&](const std::vector<std::filesystem::path>& files) {
        onThreads(files, cachePictureWork);
        return true;
    });
}
BENCHMARK(BM_CachePictureWork)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

bool installed(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) == 0;
}

void BM_Vipsthumbnail(benchmark::State& state)
{
    if (!installed("vipsthumbnail")) {
        state.SkipWithError("vipsthumbnail is not installed (Debian's libvips-tools): peer skipped");
        return;
    }
    bench::ScratchFolder output("vipsthumbnail");
    // One list of files, shared out to the processes in batches.
    const auto list = output.path() / "files.txt";
    {
        std::ofstream out(list);
        for (const auto& path : photos())
            out << path.string() << '\n';
    }
    const std::string command = "xargs -P " + std::to_string(threadCount()) + " -n 25 vipsthumbnail -s 256 -o "
                                + output.path().string() + "/%s.jpg < " + list.string() + " > /dev/null 2>&1";
    timeFiles(state, RUSAGE_CHILDREN, [&](const std::vector<std::filesystem::path>&) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("vipsthumbnail failed");
            return false;
        }
        return true;
    });
}
BENCHMARK(BM_Vipsthumbnail)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_VipsthumbnailBoth(benchmark::State& state)
{
    if (!installed("vipsthumbnail")) {
        state.SkipWithError("vipsthumbnail is not installed (Debian's libvips-tools): peer skipped");
        return;
    }
    bench::ScratchFolder output("vipsthumbnail-both");
    const auto list = output.path() / "files.txt";
    {
        std::ofstream out(list);
        for (const auto& path : photos())
            out << path.string() << '\n';
    }
    // Each batch: the 1024 px thumbnails, then the 256 px ones from those.
    const std::string folder = output.path().string();
    const std::string batch = "vipsthumbnail -s 1024 -o " + folder + "/%s.jpg \"$@\" && for f; do echo " + folder
        + "/$(basename \"$f\"); done | xargs vipsthumbnail -s 256 -o %s-256.jpg";
    const std::string command = "xargs -P " + std::to_string(threadCount()) + " -n 25 sh -c '" + batch + "' sh < "
        + list.string() + " > /dev/null 2>&1";
    timeFiles(state, RUSAGE_CHILDREN, [&](const std::vector<std::filesystem::path>&) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("vipsthumbnail failed");
            return false;
        }
        return true;
    });
}
BENCHMARK(BM_VipsthumbnailBoth)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
