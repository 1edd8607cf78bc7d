// Import of 1,000 generated 2 MP JPEGs into a shoe box in copy mode: files
// per second in each stage (metadata, catalog, cached data, relations,
// transfer), and the transfer's MiB/s. QUILLO_BENCH_IMPORT_FILES changes the
// number of files.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/drives/DriveList.h"
#include "bench/support/ScratchFolder.h"
#include "cache/globalcache/GlobalCache.h"
#include "cache/imagecache/ImageCache.h"
#include "imageio/jpeg/JPEGEncoder.h"
#include "librarystorage/import/ImportFiles.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/LoopTest.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Only the first call of sources() turns this number into files. Text that isn't a number gives 0,
// hence an empty card folder.
int fileCount()
{
    const char* count = std::getenv("QUILLO_BENCH_IMPORT_FILES");
    return count ? std::atoi(count) : 1000;
}

const fs::path& scratch()
{
    static const quillo::bench::ScratchFolder folder("stages");
    return folder.path();
}

// 1,632 x 1,224 pictures made by our encoder, each a little different.
const fs::path& sources()
{
    // Built once, before the measured loop, and read by every iteration.
    static const fs::path folder = [] {
        const fs::path dir = scratch() / "card";
        fs::create_directories(dir);
        // 1,632 x 1,224 is 1,997,568 pixels, the 2 MP of each picture.
        constexpr int width = 1632, height = 1224;
        for (int i = 0; i < fileCount(); ++i) {
            const auto bytes = quillo::encodeJPEG(
                width, height, 3,
                [&](int y, std::span<std::uint8_t> row) {
                    // x counts bytes, not pixels, so the channels of a pixel lie 7 apart. For file
                    // 1, row 2, byte 3 the value is 21 + 6 + 31 = 58; the next file has each byte
                    // 31 higher, modulo 256.
                    for (std::size_t x = 0; x < row.size(); ++x)
                        row[x] = static_cast<std::uint8_t>((x * 7 + y * 3 + i * 31) & 0xff);
                },
                {});
            std::ofstream(dir / ("IMG_" + std::to_string(i) + ".JPG"), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        return dir;
    }();
    return folder;
}

void BM_ImportStages(benchmark::State& state)
{
    using namespace quillo;
    const fs::path card = sources();
    // Sums over all iterations, which is why the rates below multiply the files by the iteration
    // count.
    std::map<ImportStage, double> seconds;
    std::uint64_t imported = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path library = scratch() / "lib";
        fs::remove_all(library);
        // Both caches go along with the library, so that no iteration profits from what an earlier
        // one cached.
        fs::remove_all(scratch() / "global");
        fs::remove_all(scratch() / "libcache");
        state.ResumeTiming();
        test::runInLoop([&] {
            BramoLibraryStorageFolder storage(urlNode(library));
            storage.assignLibrary(test::sampleLibrary(library));
            Library& lib = storage.library();
            GlobalCache global(scratch() / "global");
            ImageCache cache(scratch() / "libcache");
            ImportDestination destination{lib, urlNode(library), cache, storage.importTransfers(), nullptr};
            // Time before the first report is charged to this stage, as the clock starts before
            // the import does.
            ImportStage current = ImportStage::collectMetadata;
            Clock::time_point started = Clock::now();
            ImportCallbacks callbacks;
            // A stage's time ends when a report names another stage. If addToLibrary is first
            // reported after 2 s, those 2 s go to collectMetadata and the clock restarts. A stage
            // that is never reported gets no entry; its time falls to the one before it.
            callbacks.progress = [&](const ImportProgress& progress) {
                if (progress.stage == current)
                    return;
                seconds[current] += std::chrono::duration<double>(Clock::now() - started).count();
                current = progress.stage;
                started = Clock::now();
            };
            const std::vector<URLNode> from{urlNode(card)};
            imported = importFiles(destination, from, {}, {.keepImportSource = true}, global, {}, callbacks);
            // No later report closes the last stage, so it is closed here, before the shutdown
            // below could add to it.
            seconds[current] += std::chrono::duration<double>(Clock::now() - started).count();
            global.dispose();
            cache.shutdown();
            storage.dispose(true);
            shutdownDriveWatcher();
        });
    }
    // Indexed by the numeric value of ImportStage, so the order must follow the enum, and a new
    // stage needs its name here.
    const char* names[] = {"collectMetadata", "addToLibrary", "transferMetadata", "fileRelations", "transferFiles"};
    // With 1,000 files, 2 iterations and 40 s in a stage, the rate is 1,000 * 2 / 40 = 50 files
    // per second. A stage with no measurable time reports 0 instead of dividing by it.
    for (const auto& [stage, total] : seconds)
        state.counters[std::string(names[static_cast<int>(stage)]) + "_files_per_s"]
            = total > 0 ? static_cast<double>(imported) * static_cast<double>(state.iterations()) / total : 0;
    state.counters["files"] = static_cast<double>(imported);
    // The size of the card folder is what one iteration transfers; it can be summed after the
    // import because the sources are kept.
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(card))
        bytes += entry.file_size();
    state.counters["MiB"] = static_cast<double>(bytes) / (1 << 20);
    // The lookup adds a zero entry if the stage was never reported. The loop over the stages is
    // done by then, so this produces no extra counter.
    if (seconds[ImportStage::transferFiles] > 0)
        state.counters["transferFiles_MiB_per_s"] = static_cast<double>(bytes) / (1 << 20)
            * static_cast<double>(state.iterations()) / seconds[ImportStage::transferFiles];
}
BENCHMARK(BM_ImportStages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

BENCHMARK_MAIN();
