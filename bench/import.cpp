// Imports: the transfer stage of 200 generated files (1 GiB in all) in copy
// mode against cp plus openssl's SHA-512/224 of the same files, and
// collecting 100,000 files in 1,000 folders against find listing them.
// QUILLO_BENCH_IMPORT_MIB changes the total size of the transfer files.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/drives/DriveList.h"
#include "bench/support/ScratchFolder.h"
#include "librarystorage/import/CollectFiles.h"
#include "librarystorage/import/ImportTransfers.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/LoopTest.h"

namespace {

using namespace quillo;
namespace fs = std::filesystem;

// Both the generator and the import's records count to this, so the names IMG_0 to IMG_199 match
// on both sides. It also divides the total: 1 GiB / 200 gives 5,368,709 bytes a file, with 24
// bytes left over that no file holds.
constexpr int transferFileCount = 200;

const fs::path& scratch()
{
    static const bench::ScratchFolder folder("import");
    return folder.path();
}

// The variable is read as decimal MiB and shifted by 20 bits into bytes, so 1024 becomes
// 1,073,741,824. Text that isn't a number reads as 0 and yields empty files.
std::uint64_t totalBytes()
{
    const char* mib = std::getenv("QUILLO_BENCH_IMPORT_MIB");
    return (mib ? std::strtoull(mib, nullptr, 10) : 1024) << 20;
}

const fs::path& transferSources()
{
    // The lambda runs on the first call only, so both transfer benchmarks read the same files.
    // They call this ahead of their loops, which keeps the generating out of the measured time.
    static const fs::path folder = [] {
        const fs::path dir = scratch() / "sources";
        fs::create_directories(dir);
        // A fixed seed gives the same bytes in every run, and one generator running on through all
        // files gives each its own content.
        std::mt19937_64 random(7);
        const std::uint64_t each = totalBytes() / transferFileCount;
        std::string bytes(each, '\0');
        for (int i = 0; i < transferFileCount; ++i) {
            // Whole 8-byte words are filled; a shorter tail keeps its zeros, as the last 5 bytes
            // of 5,368,709 do.
            for (std::size_t p = 0; p + 8 <= bytes.size(); p += 8) {
                const std::uint64_t v = random();
                std::memcpy(bytes.data() + p, &v, 8);
            }
            std::ofstream(dir / ("IMG_" + std::to_string(i) + ".JPG"), std::ios::binary) << bytes;
        }
        return dir;
    }();
    return folder;
}

void BM_TransferCopy(benchmark::State& state)
{
    const fs::path sources = transferSources();
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path library = scratch() / "lib";
        // Each iteration has to start without the library of an earlier one or of an earlier
        // benchmark run.
        fs::remove_all(library);
        state.ResumeTiming();
        // The clock runs during this whole block, so setting up the storage and disposing of it
        // count towards the figure too.
        test::runInLoop([&] {
            test::SampleNodes nodes;
            BramoLibraryStorageFolder storage(urlNode(library));
            storage.assignLibrary(test::sampleLibrary(library, &nodes));
            ImportTransfers imports(storage.library());
            std::vector<ImportedFileInfo> records;
            for (int i = 0; i < transferFileCount; ++i) {
                WeakChecksum weak{};
                weak[0] = 1; // known: the transfer stage alone is measured
                records.push_back({urlNode(sources / ("IMG_" + std::to_string(i) + ".JPG")), {}, {}, weak});
            }
            // Keeping the sources is what lets the next iteration, and the cp benchmark after it,
            // find the files again.
            auto operations = imports.importFiles(nodes.event, records, {.keepImportSource = true, .allowDuplicates = true});
            // Every operation is waited for before the storage they work for is disposed of.
            for (auto& op : operations)
                op.wait();
            storage.dispose(true);
            shutdownDriveWatcher();
        });
        state.PauseTiming();
        fs::remove_all(library);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes()));
}
BENCHMARK(BM_TransferCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PeerCpAndOpenssl(benchmark::State& state)
{
    const fs::path sources = transferSources();
    const fs::path target = scratch() / "cp";
    // The steps run one after the other, so the time is their sum: copy, flush the file system
    // holding the target, then read the sources again to hash them. With && a failure in any step
    // makes the whole command fail.
    const std::string command = "cp " + sources.string() + "/*.JPG " + target.string() + "/ && sync -f " + target.string()
        + " && openssl dgst -sha512-224 " + sources.string() + "/*.JPG > /dev/null";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(target);
        // cp with several sources needs its target to be an existing folder.
        fs::create_directories(target);
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("cp or openssl failed");
    }
    fs::remove_all(target);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes()));
}
BENCHMARK(BM_PeerCpAndOpenssl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

const fs::path& manyFiles()
{
    static const fs::path folder = [] {
        const fs::path dir = scratch() / "many";
        // 1,000 folders of 100 files make the 100,000; opening and closing each stream leaves an
        // empty file, since only the listing is measured.
        for (int f = 0; f < 1000; ++f) {
            const fs::path sub = dir / ("folder" + std::to_string(f));
            fs::create_directories(sub);
            for (int i = 0; i < 100; ++i)
                std::ofstream(sub / ("IMG_" + std::to_string(i) + ".JPG"));
        }
        return dir;
    }();
    return folder;
}

void BM_CollectFiles(benchmark::State& state)
{
    const fs::path dir = manyFiles();
    std::size_t groups = 0;
    for (auto _ : state) {
        // Starting and ending the loop is part of each measured iteration.
        test::runInLoop([&] {
            const std::vector<URLNode> sources{urlNode(dir)};
            groups = collectFiles(sources, {}, {CollectFilesFlag::collectRecursively}).size();
        });
    }
    state.counters["groups"] = static_cast<double>(groups);
}
BENCHMARK(BM_CollectFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PeerFind(benchmark::State& state)
{
    // Asking for the folder here creates the tree before timing starts, even when a filter selects
    // this benchmark alone.
    const std::string command = "find " + manyFiles().string() + " -type f > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("find failed");
}
BENCHMARK(BM_PeerFind)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
