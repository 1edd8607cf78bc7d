// Library registry start-up: ten library folders of 10,000 files each (on
// disk, 500 per event) are loaded under their locks, made active and
// unloaded again, as the server does at start and at exit. The first pass
// fills each library's image cache; the timed passes find it warm.
// QUILLO_BENCH_FILES sets the files per library.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/drives/DriveList.h"
#include "bench/support/DayEvents.h"
#include "bench/support/FileCount.h"
#include "bench/support/LoopStall.h"
#include "bench/support/ProcessMemory.h"
#include "cache/globalcache/GlobalCache.h"
#include "core/activity/Activity.h"
#include "core/runtime/Task.h"
#include "librarystorage/registry/LocalLibraryPayload.h"
#include "librarystorage/registry/LocalLibraryRegistry.h"
#include "librarystorage/registry/OfflineSyncServer.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "tests/support/LoopTest.h"

namespace {

using namespace quillo;
namespace fs = std::filesystem;

constexpr int libraryCount = 10;
constexpr int filesPerEvent = 500;

int filesPerLibrary() { return bench::benchFileCount(filesPerEvent, 10'000); }

struct Folders {
    fs::path root;
    std::vector<fs::path> libraries;
    // Uses the error_code overload, so a folder that can't be removed doesn't throw out of the
    // destructor.
    ~Folders()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

// Builds one library in memory, writes its small photo files under base and hands the result to a
// storage folder to be saved. The index goes into both the library's name and the file numbers, so
// no two libraries hold the same photos.
void writeLibrary(const fs::path& base, int index, int files)
{
    auto library = std::make_unique<Library>();
    RootNodeData root;
    root.name = Text(fmt::format("Library {}", index));
    library->initializeRootNode(std::move(root));
    library->rootNode().shoeBox(library->create(ShoeBoxNodeData{}));
    // Integer division: 10,000 files give 20 events of 500. A remainder smaller than one event
    // would not be written.
    for (int e = 0; e < files / filesPerEvent; ++e) {
        bench::DayEvent event = bench::makeDayEvent(base, e);
        for (int f = 0; f < filesPerEvent; ++f) {
            FileNodeData file;
            const std::string name = fmt::format("IMG_{:05}.JPG", f);
            file.path = NodePath(Text(name));
            // Unique across libraries while each holds fewer than 1,000,000 files: library 3,
            // event 2, file 7 gives 3,001,007.
            const int n = index * 1'000'000 + e * filesPerEvent + f;
            // Stores n low byte first, so 3,001,007 becomes AF CA 2D 00. This is a cheap distinct
            // value, not a digest of the photo's contents.
            for (int b = 0; b < 4; ++b)
                file.checksum[b] = static_cast<std::uint8_t>(n >> (8 * b));
            // The temporary stream closes at the end of the statement, so each photo is on disk
            // before the next one is started.
            std::ofstream(event.folder / name, std::ios::binary) << "photo " << n;
            event.data.files.add(library->create(std::move(file)));
        }
        // The event's data is moved into its node, so all of its files must have been added by
        // now.
        library->rootNode().events().add(library->create(std::move(event.data)));
    }
    BramoLibraryStorageFolder storage(urlNode(base));
    storage.assignLibrary(std::move(library));
    storage.dispose(false);
}

// Builds the folders on the first call only and keeps them until the process exits, when the
// destructor deletes them.
const Folders& folders()
{
    static const Folders made = [] {
        std::string pattern = (fs::temp_directory_path() / "quillo-bench-registry-XXXXXX").string();
        // mkdtemp replaces the X characters in place, which is why it gets the string's own buffer
        // and why root is set only afterwards.
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("Failed to create a temporary folder");
        Folders result;
        result.root = pattern;
        test::runInLoop([&] {
            for (int i = 0; i < libraryCount; ++i) {
                result.libraries.push_back(result.root / "libraries" / fmt::format("library-{}", i));
                writeLibrary(result.libraries.back(), i, filesPerLibrary());
            }
            shutdownDriveWatcher();
        });
        return result;
    }();
    return made;
}

// Loads every library, makes them all active, then disposes the registry.
double startAndStop(GlobalCache& cache, const std::vector<fs::path>& libraries, double& disposeMs)
{
    // Declared before the registry, which refers to it, so that it is destroyed after it.
    registry::ServerLibraryUI ui;
    registry::LocalLibraryRegistry libraryRegistry(
        std::make_shared<registry::OfflineSyncServer>(nullptr), nullptr, ui, DeviceType::server,
        [&](const fs::path& folder, const SelfDeviceSource* self) -> registry::PayloadRef {
            // Every payload gets the caller's cache by pointer, so the cache must outlive the
            // registry.
            registry::LocalLibraryContext context;
            context.self = self;
            context.globalCache = &cache;
            return registry::LocalLibraryPayload::load(folder, context);
        });
    const auto start = std::chrono::steady_clock::now();
    for (const fs::path& folder : libraries)
        libraryRegistry.loadLibrary(folder, false);
    libraryRegistry.makeAllActive();
    // Ends the load time and starts the dispose time; building the registry falls in neither.
    const auto loaded = std::chrono::steady_clock::now();
    libraryRegistry.dispose();
    // Counted in the dispose time, which therefore covers stopping the activities too.
    stopAllActivities();
    disposeMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - loaded).count();
    return std::chrono::duration<double, std::milli>(loaded - start).count();
}

void BM_StartTenLibraries(benchmark::State& state)
{
    // Called ahead of the loop below because building the folders runs a loop of its own.
    const Folders& made = folders();
    double coldMs = 0;
    double stall = 0;
    double loadMs = 0;
    double disposeMs = 0;
    test::runInLoop([&] {
        GlobalCache cache(made.root / "global-cache");
        double ignored = 0;
        // Runs before the timed loop, so the benchmark's own time leaves it out. Its dispose time
        // is dropped.
        coldMs = startAndStop(cache, made.libraries, ignored);
        for (auto _ : state) {
            bench::StallWatch watch;
            // Overwritten on each pass, so the load and dispose counters report the last pass,
            // whereas the stall counter keeps the worst of all passes.
            loadMs = startAndStop(cache, made.libraries, disposeMs);
            watch.stop();
            stall = std::max(stall, watch.longestMs());
        }
        // Only after the last registry is gone, since the payloads were given a pointer to this
        // cache.
        cache.dispose();
        shutdownDriveWatcher();
    });
    state.counters["files"] = libraryCount * filesPerLibrary();
    state.counters["coldStartMs"] = coldMs;
    state.counters["warmStartMs"] = loadMs;
    state.counters["disposeMs"] = disposeMs;
    state.counters["longestStallMs"] = stall;
    // The peak belongs to the whole process and never falls, so it also includes the cold pass
    // and, when this run built them, the writing of the folders.
    state.counters["peakRSSMiB"] = static_cast<double>(bench::peakRSS()) / (1 << 20);
}
// One iteration is a full start and stop, so its time is roughly warmStartMs plus disposeMs.
BENCHMARK(BM_StartTenLibraries)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
