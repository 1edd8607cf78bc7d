// The image cache end to end: thumbnails per second for generated 24 MP
// JPEGs (decode at DCT scale, scale, colour conversion, encode, store), and
// load latency (p50/p99) for cold files, stored thumbnails and RAM hits,
// and storing what a clone brings per file (metadata and a 256 px
// thumbnail) beside plain write() calls of the same bytes.
//
// Set CACHES_BENCH_DIR to keep the generated JPEGs between runs (the peer,
// vipsthumbnail, is run separately on the same files) and
// CACHES_BENCH_WORKERS for the number of load workers (default 3).
#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "cache/globalcache/GlobalCache.h"
#include "cache/globalcache/IdMap.h"
#include "cache/imagecache/ImageCache.h"
#include "cache/store/ThumbnailData.h"
#include "cache/store/TimeZoneEncoding.h"
#include "imageio/jpeg/JPEGEncoder.h"
#include "tests/support/LoopTest.h"

namespace {

using namespace quillo;
using quillo::test::runInLoop;
using Clock = std::chrono::steady_clock;

// BM_ThumbnailsPerSecond loads all of these files, BM_LoadLatency only the first 30. When the
// number is raised, photos() generates just the files that are not there yet.
constexpr int fileCount = 100;

// Every benchmark here puts its files in its own entry below this folder, so clearing one
// benchmark's store leaves the others and the JPEGs alone.
std::filesystem::path benchDir()
{
    if (const char* dir = std::getenv("CACHES_BENCH_DIR"))
        return dir;
    return std::filesystem::temp_directory_path() / "quillo-caches-bench";
}

unsigned workerCount()
{
    const char* text = std::getenv("CACHES_BENCH_WORKERS");
    return text ? static_cast<unsigned>(std::atoi(text)) : 3u;
}

// 100 photo-like 6000 x 4000 JPEGs, made once.
const std::vector<std::filesystem::path>& photos()
{
    // The lambda runs on the first call only. Callers fetch the list before their timing loop, so
    // generating the JPEGs never counts as cache work.
    static const std::vector<std::filesystem::path> files = [] {
        auto dir = benchDir() / "jpeg";
        std::filesystem::create_directories(dir);
        std::vector<std::filesystem::path> out;
        for (int i = 0; i < fileCount; ++i) {
            auto path = dir / ("photo" + std::to_string(i) + ".jpg");
            // A file is reused on its name alone. After a change to the picture below, the old
            // JPEGs have to be deleted before the change shows.
            if (!std::filesystem::exists(path)) {
                // The index is the seed, so photo i has the same noise in every run. One generator
                // serves all rows of a photo, which ties the noise to the order in which the
                // encoder asks for rows.
                std::mt19937 random(i);
                const int w = 6000, h = 4000;
                auto bytes = encodeJPEG(w, h, 3,
                                        [&](int y, std::span<std::uint8_t> row) {
                                            for (int x = 0; x < w; ++x) {
                                                unsigned noise = random() & 15;
                                                // A ramp from left to right plus noise of 0 to 15
                                                // and the file's index. In photo 10, x = 3000 with
                                                // noise 5 gives 127 + 5 + 10 = 142. Sums above 255
                                                // wrap: 254 + 15 + 99 = 368 becomes 112.
                                                row[3 * x] = std::uint8_t((x * 255 / w + noise + i) & 255);
                                                row[3 * x + 1] = std::uint8_t((y * 255 / h + noise) & 255);
                                                // Diagonal bands 8 pixels wide that repeat every
                                                // 2048 pixels. The XOR touches only the low four
                                                // bits, so the bands survive the noise.
                                                row[3 * x + 2] = std::uint8_t(((x + y) / 8 & 255) ^ noise);
                                            }
                                        },
                                        {});
                std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            }
            out.push_back(path);
        }
        return out;
    }();
    return files;
}

// The index goes into the last two bytes, high byte first: 300 becomes 1 and 44. Ids are distinct
// up to 65,535 and the same on each call, which lets a second cache find what a first one stored
// under them.
ULID idOf(int i)
{
    ULID id;
    id.data[0] = 1;
    id.data[14] = static_cast<std::uint8_t>(i >> 8);
    id.data[15] = static_cast<std::uint8_t>(i);
    return id;
}

// Both stored thumbnails of every file, requests in flight on every worker.
void BM_ThumbnailsPerSecond(benchmark::State& state)
{
    const auto& files = photos();
    auto folder = benchDir() / "cache-throughput";
    for (auto _ : state) {
        // The folder outlives the process, so without this a later run would meet the thumbnails
        // of an earlier one instead of making them.
        std::filesystem::remove_all(folder);
        runInLoop([&] {
            ImageCache cache(folder, {}, workerCount());
            std::vector<Task> tasks;
            // All loads are started before the first is joined, which keeps requests queued for
            // every worker. The index is captured by value because a task may run after the loop
            // has moved on. The cache is captured by reference, so every task must be joined
            // before it goes out of scope.
            for (int i = 0; i < fileCount; ++i)
                tasks.push_back(runTask([&, i] { cache.load(idOf(i), urlNode(files[i]), {256, 171}); }));
            for (auto& task : tasks)
                task.join();
            // Shutting down is inside the timed region, so what it still has to finish counts
            // towards files/s.
            cache.shutdown();
        });
    }
    state.counters["files/s"] = benchmark::Counter(double(fileCount) * state.iterations(), benchmark::Counter::kIsRate);
}
// The decoding and encoding happen on worker threads, which the main thread's processor time would
// miss, so the rate is taken from wall-clock time.
BENCHMARK(BM_ThumbnailsPerSecond)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Takes a copy because it sorts, and the caller asks the same samples for two percentiles. The
// samples must not be empty.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    // Picks a measured sample without interpolating. With 30 samples, p = 0.5 gives index 15, and
    // p = 0.99 gives 29.7, cut to 29, the slowest one. The min() keeps p = 1 inside the vector.
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

// One request at a time: a cold file, then its stored thumbnail (new RAM
// cache), then the RAM hit.
void BM_LoadLatency(benchmark::State& state)
{
    const auto& files = photos();
    const int count = 30;
    auto folder = benchDir() / "cache-latency";
    std::vector<double> cold, stored, ram;
    for (auto _ : state) {
        std::filesystem::remove_all(folder);
        runInLoop([&] {
            ImageCache cache(folder, {}, workerCount());
            for (int i = 0; i < count; ++i) {
                auto start = Clock::now();
                cache.load(idOf(i), urlNode(files[i]), {1024, 683});
                cold.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
            // The first cache must be finished before another opens the same folder. The second
            // one then has the stored files but nothing in RAM.
            cache.shutdown();
        });
        runInLoop([&] {
            ImageCache cache(folder, {}, workerCount());
            for (int i = 0; i < count; ++i) {
                auto start = Clock::now();
                cache.load(idOf(i), urlNode(files[i]), {300, 200});
                stored.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                start = Clock::now();
                // Exactly the request before it, id and size included, so that this time the
                // answer can come from RAM.
                cache.load(idOf(i), urlNode(files[i]), {300, 200});
                ram.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
            cache.shutdown();
        });
    }
    state.counters["cold_p50_ms"] = percentile(cold, 0.5);
    state.counters["cold_p99_ms"] = percentile(cold, 0.99);
    state.counters["stored_p50_ms"] = percentile(stored, 0.5);
    state.counters["stored_p99_ms"] = percentile(stored, 0.99);
    state.counters["ram_p50_ms"] = percentile(ram, 0.5);
    state.counters["ram_p99_ms"] = percentile(ram, 0.99);
}
BENCHMARK(BM_LoadLatency)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Opening a metadata store of N rows and preloading it into memory.
void BM_MetadataStoreOpenAndPreload(benchmark::State& state)
{
    const auto rows = static_cast<int>(state.range(0));
    auto folder = benchDir() / ("metadata-" + std::to_string(rows));
    // The store is filled once per row count and kept between runs, with this file as the sign
    // that it exists. Filling it is not timed. A store with too few rows gets past this test, but
    // not past the row count after the loop.
    if (!std::filesystem::exists(folder / "0.cs")) {
        std::filesystem::remove_all(folder);
        runInLoop([&] {
            MetadataStore store(folder);
            Metadata metadata;
            metadata.imageSize = Vector2i(6000, 4000);
            ExtendedMetadataFields fields;
            fields.make = "Maker";
            fields.model = "Model";
            for (int i = 0; i < rows; ++i) {
                ULID id;
                id.data[0] = 1;
                // The index is copied in the machine's byte order, so on a little-endian machine
                // 258 is stored as 2, 1, 0, 0. That is enough to give each row its own id.
                std::memcpy(id.data.data() + 8, &i, sizeof i);
                metadata.fileSize = static_cast<std::uint64_t>(i);
                store.set(id, metadata, fields);
            }
            store.shutdown();
        });
    }
    std::size_t seen = 0;
    for (auto _ : state) {
        runInLoop([&] {
            MetadataStore store(folder);
            // Reset in every iteration, so the check after the loop compares the rows of one
            // preload, not a sum over all of them.
            seen = 0;
            store.preload([&](const ULID&, const Metadata&) { ++seen; });
            benchmark::DoNotOptimize(seen);
            store.shutdown();
        });
    }
    if (seen != std::size_t(rows))
        state.SkipWithError("the store did not hold every row");
}
BENCHMARK(BM_MetadataStoreOpenAndPreload)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The global cache's start: reading "idmap.json" of 50,000 items.
void BM_GlobalCacheStart(benchmark::State& state)
{
    auto folder = benchDir() / "global";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::vector<IdMapItem> items;
    // 500 items share a folder, which makes 100 folders: item 1234 is "folder2/IMG_1234.JPG".
    for (int i = 0; i < 50'000; ++i)
        items.push_back({"file:///photos/folder" + std::to_string(i / 500) + "/IMG_" + std::to_string(i) + ".JPG",
                         ULID::generate(), ""});
    writeIdMap(folder / "idmap.json", items);
    for (auto _ : state) {
        runInLoop([&] {
            GlobalCache cache(folder, 1);
            benchmark::DoNotOptimize(cache.itemCount());
            cache.dispose();
        });
    }
}
BENCHMARK(BM_GlobalCacheStart)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- what a clone stores per file ----

constexpr int cloneFileCount = 10'000;

// A camera photo's record with the extended fields a peer sends.
void clonedRecord(int i, Metadata& metadata, ExtendedMetadataFields& fields)
{
    // Both output objects are reset before they are filled, so a caller may pass used ones without
    // old values showing through.
    metadata = Metadata::createEmpty();
    metadata.imageSize = Vector2i(6000, 4000);
    metadata.fileSize = 9'000'000 + static_cast<std::uint64_t>(i) * 37;
    metadata.captureTime = createTimeZone(638'000'000'000'000'000 + std::int64_t(i) * 10'000'000, 3600);
    metadata.modifiedStdTime = 638'000'000'000'000'000 + std::int64_t(i) * 10'000'000;
    // The index changes only the low 14 bits here, yet each of the 10,000 records gets its own
    // value.
    metadata.rgbHistogramBits = 0x0123'4567'89ab'cdefull ^ static_cast<std::uint64_t>(i);
    metadata.representativeColor = WeightedColor(0.4f, 0.5f, 0.3f, 1.0f);
    metadata.flags = MetadataFlags::haveKeyColors;
    fields = {};
    fields.isoRating = 400;
    fields.exposureTime = 1.0f / 250;
    fields.aperture = 5.6f;
    fields.focalLength = 50;
    fields.focalLength35 = 50;
    fields.rating = float(i % 6);
    // 500 files in a row share one keyword text, so there are 20 different texts: file 1234 gets
    // "Holiday 2".
    fields.keywords = "Places|Europe|Italy|Rome,People|Family,Holiday " + std::to_string(i / 500);
    fields.label = "Green";
    fields.make = "Canon";
    fields.model = "Canon EOS R5";
    fields.lensModel = "RF24-105mm F4 L IS USM";
    for (auto& color : fields.keyColors.keyColors)
        color = WeightedColor(0.2f, 0.6f, 0.4f, 0.5f);
    fields.documentID[0] = static_cast<std::uint8_t>(i);
    fields.instanceID[1] = static_cast<std::uint8_t>(i);
    fields.weakChecksum[2] = static_cast<std::uint8_t>(i);
    // Unsigned arithmetic wraps at 32 bits, so 2 gives 1013904226. As the factor is odd, no two
    // indexes give the same value.
    fields.weakImageID = static_cast<std::uint32_t>(i) * 2654435761u;
}

// A 256 px thumbnail blob of about 8 KiB: a JPEG-looking payload.
std::string clonedThumbnail(int i)
{
    // The header's size is taken off first, so that the finished blob and not the payload comes to
    // 8 KiB.
    std::string payload(8 * 1024 - thumbnailHeaderSize, '\0');
    std::mt19937_64 random(static_cast<std::uint64_t>(i));
    for (std::size_t k = 0; k < payload.size(); k += 8) {
        auto word = random();
        // The last word is cut to what is left. A payload of 8,180 bytes would take only 4 bytes
        // at offset 8,176, where a full word would run past the end.
        std::memcpy(payload.data() + k, &word, std::min<std::size_t>(8, payload.size() - k));
    }
    // The start and end markers of a JPEG, set after the random fill because it would overwrite
    // them. What lies between them is noise and cannot be decoded as a picture.
    payload[0] = '\xff';
    payload[1] = '\xd8';
    payload[2] = '\xff';
    payload[payload.size() - 2] = '\xff';
    payload[payload.size() - 1] = '\xd9';
    return encodeThumbnailBlob({payload, ThumbnailFormat::jpegAdobeRGB});
}

// The bytes of one stored metadata row: fixed columns, variable-size
// entries and their values.
std::uint64_t recordBytes(const ExtendedMetadataFields& fields)
{
    std::uint64_t bytes = 0;
    // An element size of 0 marks a variable-size column, counted as an 8-byte entry. The values
    // such entries refer to are added below.
    for (const auto& column : ColumnStore<MetadataEntry>::layout())
        bytes += column.info.elementSize == 0 ? 8 : column.info.elementSize;
    for (const std::string* text : {&fields.keywords, &fields.label, &fields.make, &fields.model, &fields.lensModel,
             &fields.renditionClass, &fields.userFields})
        bytes += text->size();
    return bytes + fields.ingredients.size() * 16;
}

// The vectors run in parallel: index i is the same file in all of them. "bytes" is the sum of all
// records and thumbnail blobs, the amount one iteration stores.
struct ClonedFiles {
    std::vector<ULID> ids;
    std::vector<Metadata> records;
    std::vector<ExtendedMetadataFields> fields;
    std::vector<std::string> thumbnails;
    std::uint64_t bytes = 0;
};

// Built once and shared by both clone benchmarks, so they store the same thumbnails and count the
// same bytes. The blobs alone hold about 80 MB in memory until the program ends.
const ClonedFiles& clonedFiles()
{
    static const ClonedFiles files = [] {
        ClonedFiles made;
        for (int i = 0; i < cloneFileCount; ++i) {
            made.ids.push_back(ULID::generate());
            made.records.emplace_back();
            made.fields.emplace_back();
            clonedRecord(i, made.records.back(), made.fields.back());
            made.thumbnails.push_back(clonedThumbnail(i));
            made.bytes += recordBytes(made.fields.back()) + made.thumbnails.back().size();
        }
        return made;
    }();
    return files;
}

// Metadata and the 256 px thumbnail of 10,000 files through the image
// cache, as a clone's metadata stage stores them, until the cache is shut
// down with everything flushed to the disk.
void BM_CloneStore(benchmark::State& state)
{
    const auto& files = clonedFiles();
    auto folder = benchDir() / "clone-store";
    for (auto _ : state) {
        // Deleting the store of the previous repetition stays off the clock.
        state.PauseTiming();
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
        runInLoop([&] {
            // Two workers whatever CACHES_BENCH_WORKERS says, so that variable does not move this
            // figure.
            ImageCache cache(folder, {}, 2);
            for (int i = 0; i < cloneFileCount; ++i) {
                cache.setMetadata(files.ids[i], files.records[i], files.fields[i]);
                cache.setRawThumbnailData(files.ids[i], 0, files.thumbnails[i]);
            }
            // Stays inside the timing: without it, data still waiting to be written would make the
            // cache look faster than the plain writes, which end in an fsync.
            cache.shutdown();
        });
    }
    state.counters["files/s"]
        = benchmark::Counter(double(cloneFileCount) * state.iterations(), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(files.bytes * state.iterations()));
    state.counters["bytes"] = double(files.bytes);
}
BENCHMARK(BM_CloneStore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

// The limit: the same bytes with one write() per record and per thumbnail
// into one file, synced once at the end.
void BM_CloneStorePlain(benchmark::State& state)
{
    const auto& files = clonedFiles();
    auto path = benchDir() / "clone-store-plain";
    std::vector<std::string> records;
    for (int i = 0; i < cloneFileCount; ++i)
        records.emplace_back(recordBytes(files.fields[i]), char(i));
    for (auto _ : state) {
        // Nothing before this creates the folder when the benchmark runs alone.
        std::filesystem::create_directories(benchDir());
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            std::abort();
        // Record and thumbnail alternate as in BM_CloneStore. A short write aborts like a failed
        // one, so a rate is never reported for fewer bytes than it claims.
        for (int i = 0; i < cloneFileCount; ++i) {
            for (const std::string* bytes :
                std::initializer_list<const std::string*>{&records[i], &files.thumbnails[i]})
                if (::write(fd, bytes->data(), bytes->size()) != static_cast<ssize_t>(bytes->size()))
                    std::abort();
        }
        if (::fsync(fd) != 0)
            std::abort();
        ::close(fd);
    }
    std::filesystem::remove(path);
    state.counters["files/s"]
        = benchmark::Counter(double(cloneFileCount) * state.iterations(), benchmark::Counter::kIsRate);
    // The same total as in BM_CloneStore, so the two throughputs can be compared directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(files.bytes * state.iterations()));
}
BENCHMARK(BM_CloneStorePlain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

} // namespace

BENCHMARK_MAIN();
