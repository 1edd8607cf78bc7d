// Column store speed: 30 KB blobs and metadata-sized rows written and read
// in row order and at random, the same bytes written with plain pwrite and
// one fsync per flush (and read with pread) in the same run, opening a store
// of 1,000,000 rows, defragmentation MB/s, and the longest stall of the
// event loop during a flush and a defragmentation. Data lives below /tmp.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/describe/class.hpp>

#include "base/columnstore/ColumnStore.h"
#include "core/runtime/Task.h"
#include "tests/support/LoopTest.h"

namespace bench {

// Id{} is all zero, and every store in this file gets it as its third constructor argument.
struct Id {
    std::array<std::uint8_t, 16> bytes{};
};

// Stores n big-endian in the last eight bytes, so comparing the bytes in order gives the numeric
// order of n. For n = 258, byte 14 is 1 and byte 15 is 2. The leading 1 keeps even idOf(0)
// different from Id{}.
inline Id idOf(std::uint64_t n)
{
    Id id;
    id.bytes[0] = 1;
    for (int i = 0; i < 8; ++i)
        id.bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
    return id;
}

// The field order matters: the benchmarks reach thumbnail by position, as column<1>().
struct BlobRow {
    Id id;
    std::string thumbnail;
};
BOOST_DESCRIBE_STRUCT(BlobRow, (), (id, thumbnail))

// About the size of a file's metadata record: 22 fixed fields (~250 bytes)
// and four short texts.
struct MetaRow {
    Id id;
    std::int64_t captureTime = 0;
    std::uint64_t modifiedTime = 0, fileSize = 0, histogram = 0;
    std::int32_t timeZone = 0, urgency = 0;
    std::uint32_t weakImageID = 0, flags = 0;
    std::uint8_t orientation = 0;
    float iso = 0, exposure = 0, aperture = 0, bias = 0, focal = 0, focal35 = 0, rating = 0;
    std::array<std::uint8_t, 112> keyColors{};
    std::array<std::uint8_t, 16> documentID{}, instanceID{}, weakChecksum{};
    std::int64_t imageSize = 0;
    // The only fields of variable length in the record.
    std::string keywords, label, make, model;
};
// Boost.Describe exposes only what is listed here, so a new field has to be added to this list as
// well as to the struct.
BOOST_DESCRIBE_STRUCT(MetaRow, (),
                      (id, captureTime, modifiedTime, fileSize, histogram, timeZone, urgency, weakImageID, flags,
                       orientation, iso, exposure, aperture, bias, focal, focal35, rating, keyColors, documentID,
                       instanceID, weakChecksum, imageSize, keywords, label, make, model))

using namespace quillo;
using Clock = std::chrono::steady_clock;
// 30,720 bytes, so 100,000 rows carry about 3.07 GB of payload.
constexpr std::size_t blobSize = 30 * 1024;

// The first call creates the folder; later calls return the same path, which is how one benchmark
// finds the files another has left.
std::filesystem::path benchFolder()
{
    // Made once, kept alive past the exit handler that removes it.
    static const auto* folder = [] {
        // mkdtemp replaces the six X characters in place, hence a string that can be written to.
        std::string pattern = (std::filesystem::temp_directory_path() / "quillo-bench-columnstore-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        auto* path = new std::filesystem::path(pattern);
        // The handler calls benchFolder again. By the time the process exits the static is set, so
        // that call just returns the path.
        std::atexit([] { std::filesystem::remove_all(benchFolder()); });
        return path;
    }();
    return *folder;
}

// The same n always gives the same bytes. Pseudo-random content leaves next to nothing for
// compression to gain, at any level of the storage.
std::string blobFor(std::uint64_t n)
{
    std::string blob(blobSize, '\0');
    std::mt19937_64 random(n);
    for (std::size_t i = 0; i < blob.size(); i += 8) {
        auto word = random();
        // The minimum matters only for a size that is not a multiple of 8; 30,720 bytes are
        // exactly 3,840 whole words.
        std::memcpy(blob.data() + i, &word, std::min<std::size_t>(8, blob.size() - i));
    }
    return blob;
}

// Callers pass the row number plus one, so rewriting a row produces the id and values it already
// had. Fields not set here keep their zero defaults.
MetaRow metaFor(std::uint64_t n)
{
    MetaRow row;
    row.id = idOf(n);
    row.captureTime = static_cast<std::int64_t>(n * 1000);
    row.fileSize = n * 7;
    row.rating = 3;
    // Keywords differ in every row, while model takes only 100 distinct values: n = 1234 gives
    // "Model 34".
    row.keywords = "holiday,beach,family,row " + std::to_string(n);
    row.label = "red";
    row.make = "Camera maker";
    row.model = "Model " + std::to_string(n % 100);
    return row;
}

// Returns the rows 0 to rows - 1, each exactly once. The shuffle is seeded with the row count, so
// every benchmark with the same count visits the rows in the same random order.
std::vector<std::uint64_t> order(std::uint64_t rows, bool shuffled)
{
    std::vector<std::uint64_t> result(rows);
    for (std::uint64_t i = 0; i < rows; ++i)
        result[i] = i;
    if (shuffled)
        std::shuffle(result.begin(), result.end(), std::mt19937_64(rows));
    return result;
}

// The longest time the event loop went without running a ticking task
// while a body ran.
class StallMeter {
public:
    // Has to be called from within the event loop, and the meter must stay in place until stopMs
    // has joined the task, which holds a pointer to it. Resetting both fields lets one meter serve
    // several measurements in turn.
    void start()
    {
        m_stop = false;
        m_longest = {};
        m_task = runTask([this] {
            auto last = Clock::now();
            while (!m_stop) {
                // Hands the loop to whatever else is ready. The gap until this task runs again is
                // the time others held the loop: a step that keeps it for 40 ms shows up as a gap
                // of at least 40 ms.
                yield();
                auto now = Clock::now();
                m_longest = std::max(m_longest, now - last);
                last = now;
            }
        });
    }
    // The flag has to be set before the join, since the task ends only when it sees it. The task
    // still records the gap it was waiting in, and m_longest is read after it has finished.
    double stopMs()
    {
        m_stop = true;
        m_task.join();
        return std::chrono::duration<double, std::milli>(m_longest).count();
    }

private:
    Task m_task;
    bool m_stop = false;
    Clock::duration m_longest{};
};

// ---- 30 KB blobs ----

void BM_BlobWrite(benchmark::State& state)
{
    // Both arguments come from the registrations at the end: the row count and whether the order
    // is random.
    const auto rows = static_cast<std::uint64_t>(state.range(0));
    const bool random = state.range(1) != 0;
    // Named after the row count, so that BM_BlobRead and BM_BlobDefragment open this same store
    // when given the same count.
    const auto folder = benchFolder() / ("blobs-" + std::to_string(rows));
    double stall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A run in row order starts from an empty folder and allocates its rows. A random run
        // overwrites rows that must already exist, so it depends on an earlier run in row order.
        const bool fresh = !random;
        if (fresh)
            std::filesystem::remove_all(folder);
        std::vector<std::string> blobs;
        // 64 blobs, just under 2 MB, are used in rotation. Creating them is untimed and memory use
        // does not grow with the row count.
        for (int i = 0; i < 64; ++i)
            blobs.push_back(blobFor(i));
        auto rowsInOrder = order(rows, random);
        state.ResumeTiming();
        test::runInLoop([&] {
            ColumnStore<BlobRow> store(folder, 25000, Id{});
            auto thumbnails = store.column<1>();
            for (std::uint64_t i = 0; i < rows; ++i) {
                if (fresh)
                    thumbnails.set(store.allocRow(idOf(i + 1)), blobs[i % 64]);
                else
                    thumbnails.set(rowsInOrder[i], blobs[(i + 7) % 64]);
            }
            // The meter covers the flush alone, whereas the reported time also includes opening
            // the store, setting the values and closing it.
            StallMeter meter;
            meter.start();
            store.flush();
            stall = meter.stopMs();
            store.close();
        });
    }
    // Counts payload only; ids and anything else the store writes are left out.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rows * blobSize));
    state.counters["flush_stall_ms"] = stall;
}

// The limit: the same bytes with pwrite into one file, one fsync at the end.
void BM_BlobWritePlain(benchmark::State& state)
{
    const auto rows = static_cast<std::uint64_t>(state.range(0));
    const bool random = state.range(1) != 0;
    const auto path = benchFolder() / "plain-blobs";
    std::vector<std::string> blobs;
    for (int i = 0; i < 64; ++i)
        blobs.push_back(blobFor(i));
    auto rowsInOrder = order(rows, random);
    // Row order starts without a file, and random order overwrites the one already there. This
    // mirrors the two cases of BM_BlobWrite.
    if (!random)
        std::filesystem::remove(path);
    for (auto _ : state) {
        // O_TRUNC is left out for random order so that the writes land inside the existing file.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | (random ? 0 : O_TRUNC), 0644);
        for (std::uint64_t i = 0; i < rows; ++i) {
            auto row = random ? rowsInOrder[i] : i;
            // A short write counts as a failure too. The offset is computed in 64 bits: row 99,999
            // starts at byte 3,071,969,280, beyond a signed 32-bit integer.
            if (::pwrite(fd, blobs[i % 64].data(), blobSize, static_cast<off_t>(row * blobSize)) != static_cast<ssize_t>(blobSize))
                std::abort();
        }
        ::fsync(fd);
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rows * blobSize));
}

// Needs the store that BM_BlobWrite made for the same row count.
void BM_BlobRead(benchmark::State& state)
{
    const auto rows = static_cast<std::uint64_t>(state.range(0));
    const auto folder = benchFolder() / ("blobs-" + std::to_string(rows));
    auto rowsInOrder = order(rows, state.range(1) != 0);
    for (auto _ : state) {
        test::runInLoop([&] {
            ColumnStore<BlobRow> store(folder, 25000, Id{});
            auto thumbnails = store.column<1>();
            // One string receives every value, so its buffer can be reused from row to row.
            std::string blob;
            std::uint64_t bytes = 0;
            for (auto row : rowsInOrder) {
                thumbnails.get(row, blob);
                bytes += blob.size();
            }
            // Compares the total length, not the content. A missing or shortened value ends the
            // run instead of giving a flattering speed.
            if (bytes != rows * blobSize)
                std::abort();
            store.close();
        });
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rows * blobSize));
}

// Reads the file left by BM_BlobWritePlain. If it cannot be opened, pread fails on the descriptor
// -1 and the check aborts.
void BM_BlobReadPlain(benchmark::State& state)
{
    const auto rows = static_cast<std::uint64_t>(state.range(0));
    const auto path = benchFolder() / "plain-blobs";
    auto rowsInOrder = order(rows, state.range(1) != 0);
    std::string blob(blobSize, '\0');
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_RDONLY);
        for (auto row : rowsInOrder)
            if (::pread(fd, blob.data(), blobSize, static_cast<off_t>(row * blobSize)) != static_cast<ssize_t>(blobSize))
                std::abort();
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rows * blobSize));
}

// Half the rows freed at random, then rows sorted and values compacted.
void BM_BlobDefragment(benchmark::State& state)
{
    const auto rows = static_cast<std::uint64_t>(state.range(0));
    const auto folder = benchFolder() / ("blobs-" + std::to_string(rows));
    double stall = 0, rowStall = 0;
    std::uint64_t liveBytes = 0;
    for (auto _ : state) {
        // Freeing the rows is preparation and stays untimed. The store is flushed and closed here,
        // so the timed part opens it from disk.
        state.PauseTiming();
        test::runInLoop([&] {
            ColumnStore<BlobRow> store(folder, 25000, Id{});
            auto freed = order(rows, true);
            // The order is a permutation, so its first half names distinct rows and none is freed
            // twice.
            freed.resize(rows / 2);
            for (auto row : freed)
                store.deallocRow(row);
            store.flush();
            store.close();
        });
        // The rows that remain, rounded up for an odd count: of 5 rows 2 are freed and 3 stay. For
        // 100,000 rows this is 1,536,000,000 bytes.
        liveBytes = (rows - rows / 2) * blobSize;
        state.ResumeTiming();
        test::runInLoop([&] {
            ColumnStore<BlobRow> store(folder, 25000, Id{});
            StallMeter meter;
            meter.start();
            // Arrays compare byte by byte from the front, which for ids from idOf is their numeric
            // order.
            store.defragment([](const Id& a, const Id& b) { return a.bytes < b.bytes; }, {});
            rowStall = meter.stopMs();
            // The meter is started again so that sorting rows and compacting values each get their
            // own longest stall.
            meter.start();
            store.defragmentDynamic();
            stall = meter.stopMs();
            store.close();
        });
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * liveBytes));
    state.counters["row_defragment_stall_ms"] = rowStall;
    state.counters["compaction_stall_ms"] = stall;
}

// ---- metadata-sized rows ----

void BM_MetaWrite(benchmark::State& state)
{
    // Row order appends records to a new store and random order rewrites them in place. Building
    // each record with metaFor is part of the measured time.
    const auto rows = static_cast<std::uint64_t>(state.range(0));
    const bool random = state.range(1) != 0;
    const auto folder = benchFolder() / ("meta-" + std::to_string(rows));
    auto rowsInOrder = order(rows, random);
    double stall = 0;
    for (auto _ : state) {
        if (!random)
            std::filesystem::remove_all(folder);
        test::runInLoop([&] {
            ColumnStore<MetaRow> store(folder, 1'000'000, Id{});
            for (std::uint64_t i = 0; i < rows; ++i) {
                if (random)
                    store.writeRecord(rowsInOrder[i], metaFor(rowsInOrder[i] + 1));
                else
                    store.allocRecord(metaFor(i + 1));
            }
            StallMeter meter;
            meter.start();
            store.flush();
            stall = meter.stopMs();
            store.close();
        });
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
    state.counters["flush_stall_ms"] = stall;
}

void BM_MetaRead(benchmark::State& state)
{
    const auto rows = static_cast<std::uint64_t>(state.range(0));
    const auto folder = benchFolder() / ("meta-" + std::to_string(rows));
    auto rowsInOrder = order(rows, state.range(1) != 0);
    for (auto _ : state) {
        test::runInLoop([&] {
            ColumnStore<MetaRow> store(folder, 1'000'000, Id{});
            std::uint64_t sum = 0;
            // Reads the whole record although only one field is summed; the sum gives the reads a
            // result that must be kept.
            for (auto row : rowsInOrder)
                sum += store.readRecord(row).fileSize;
            benchmark::DoNotOptimize(sum);
            store.close();
        });
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
}

// Opening a store and walking its used rows, as a cache does at start.
void BM_MetaOpen(benchmark::State& state)
{
    const auto rows = static_cast<std::uint64_t>(state.range(0));
    const auto folder = benchFolder() / ("meta-" + std::to_string(rows));
    for (auto _ : state) {
        test::runInLoop([&] {
            ColumnStore<MetaRow> store(folder, 1'000'000, Id{});
            std::uint64_t used = 0;
            // The comma expression counts the row and then returns 0 for each one.
            store.forEachUsedRow([&](std::uint64_t) { return ++used, 0; });
            // Holds only for a store in which all rows are in use. Rewriting at random keeps the
            // count, so either order of BM_MetaWrite leaves a store that fits.
            if (used != rows)
                std::abort();
            store.close();
        });
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
}

} // namespace bench

using bench::BM_BlobDefragment;
using bench::BM_BlobRead;
using bench::BM_BlobReadPlain;
using bench::BM_BlobWrite;
using bench::BM_BlobWritePlain;
using bench::BM_MetaOpen;
using bench::BM_MetaRead;
using bench::BM_MetaWrite;

// Arguments: rows, then 0 for row order or 1 for random order. Writes in
// row order create the store that the later benchmarks use.
BENCHMARK(BM_BlobWrite)->Args({100'000, 0})->Args({100'000, 1})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
// Benchmarks run in the order of registration, so the plain file exists before the plain read.
// Wall time is used because waiting for the disk costs little CPU time.
BENCHMARK(BM_BlobWritePlain)->Args({100'000, 0})->Args({100'000, 1})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlobRead)->Args({100'000, 0})->Args({100'000, 1})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlobReadPlain)->Args({100'000, 0})->Args({100'000, 1})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
// Must come after BM_BlobRead, whose length check expects all rows, because this frees half of
// them. The single iteration matters too: a second would start from a store already halved.
BENCHMARK(BM_BlobDefragment)->Arg(100'000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
// For each size the row-order run comes first and creates the store that the random run and
// BM_MetaRead use.
BENCHMARK(BM_MetaWrite)
    ->Args({100'000, 0})->Args({100'000, 1})->Args({1'000'000, 0})->Args({1'000'000, 1})
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MetaRead)
    ->Args({100'000, 0})->Args({100'000, 1})->Args({1'000'000, 0})->Args({1'000'000, 1})
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
// Opens the largest metadata store, so the count must match one written above.
BENCHMARK(BM_MetaOpen)->Arg(1'000'000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
