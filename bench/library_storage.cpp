// Library folder storage: loading the catalog of a library of 100,000 files
// in 2,000 events, saving it after one event caption changed (against dd
// writing the same bytes with an fsync), and an organize run of the
// unchanged library.
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/drives/DriveList.h"
#include "bench/support/LoopStall.h"
#include "bench/support/ProcessMemory.h"
#include "core/runtime/Task.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "tests/support/LoopTest.h"

namespace {

using namespace quillo;
namespace fs = std::filesystem;

constexpr int eventCount = 2'000;
constexpr int filesPerEvent = 50;
const std::string libraryFileName = "Quillo Library File.quillonode";

// A library folder written once per process: events at their pattern
// places (so organising has nothing to do), only the library file written.
const fs::path& libraryFolder()
{
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "quillo-bench-storage-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("Failed to create a temporary folder");
        const fs::path base = fs::path(pattern) / "lib";
        static const struct Remover {
            fs::path folder;
            ~Remover()
            {
                std::error_code ignored;
                fs::remove_all(folder, ignored);
            }
        } remover{pattern};
        test::runInLoop([&] {
            auto library = std::make_unique<Library>();
            RootNodeData root;
            root.name = Text("storage bench");
            library->initializeRootNode(std::move(root));
            library->rootNode().shoeBox(library->create(ShoeBoxNodeData{}));
            for (int e = 0; e < eventCount; ++e) {
                EventNodeData event;
                const DateTime day{static_cast<std::int16_t>(2000 + e / 300),
                    static_cast<std::uint8_t>(1 + e / 25 % 12), static_cast<std::uint8_t>(1 + e % 25), 12, 0, 0};
                event.caption = Text(fmt::format("Day {}", e));
                event.keyTime = day;
                event.localPath
                    = NodePath(Text(fmt::format("{}/{:02}-{:02}%20Day%20{}", day.year, day.month, day.day, e)));
                fs::create_directories(base / fmt::format("{}/{:02}-{:02} Day {}", day.year, day.month, day.day, e));
                for (int f = 0; f < filesPerEvent; ++f) {
                    FileNodeData file;
                    file.path = NodePath(Text(fmt::format("DSC{:05}.ARW", f)));
                    file.caption = Text(fmt::format("Frame {}", f));
                    const int n = e * filesPerEvent + f;
                    file.checksum[0] = static_cast<std::uint8_t>(n);
                    file.checksum[1] = static_cast<std::uint8_t>(n >> 8);
                    file.checksum[2] = static_cast<std::uint8_t>(n >> 16);
                    event.files.add(library->create(std::move(file)));
                }
                library->rootNode().events().add(library->create(std::move(event)));
            }
            BramoLibraryStorageFolder storage(urlNode(base));
            storage.assignLibrary(std::move(library));
            storage.dispose(false);
            shutdownDriveWatcher();
        });
        return base;
    }();
    return folder;
}

void BM_LoadCatalog(benchmark::State& state)
{
    const fs::path& base = libraryFolder();
    const std::int64_t rssBefore = bench::currentRSS();
    double stall = 0;
    for (auto _ : state) {
        stall = std::max(stall, bench::longestStallMs([&] {
            BramoLibraryStorageFolder storage(urlNode(base));
            storage.load();
            storage.dispose(true);
        }));
    }
    state.counters["files"] = eventCount * filesPerEvent;
    state.counters["catalogMB"] = static_cast<double>(fs::file_size(base / libraryFileName)) / 1e6;
    state.counters["longestStallMs"] = stall;
    state.counters["rssBeforeMiB"] = static_cast<double>(rssBefore) / (1 << 20);
    state.counters["peakRSSMiB"] = static_cast<double>(bench::peakRSS()) / (1 << 20);
}
BENCHMARK(BM_LoadCatalog)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

// Rewrites the library file and one event file.
void BM_SaveAfterCaptionEdit(benchmark::State& state)
{
    const fs::path& base = libraryFolder();
    static BramoLibraryStorageFolder* storage = nullptr;
    static Node<EventNodeData> event;
    if (!storage) {
        test::runInLoop([&] {
            storage = new BramoLibraryStorageFolder(urlNode(base));
            storage->load().rootNode().events().get().forEach([&](Node<EventNodeData> e) { event = e; });
            shutdownDriveWatcher();
        });
    }
    double stall = 0;
    int n = 0;
    for (auto _ : state) {
        stall = std::max(stall, bench::longestStallMs([&] {
            event.description(Text(fmt::format("edit {}", ++n)));
            storage->save();
        }));
    }
    state.counters["bytesWritten"] = static_cast<double>(fs::file_size(base / libraryFileName));
    state.counters["longestStallMs"] = stall;
}
BENCHMARK(BM_SaveAfterCaptionEdit)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

// The same bytes written by dd with an fsync, as the reference for the save.
void BM_DdFsyncSameBytes(benchmark::State& state)
{
    const fs::path& base = libraryFolder();
    const std::string command = fmt::format("dd if='{}' of='{}' bs=1M conv=fsync status=none",
        (base / libraryFileName).string(), (base.parent_path() / "dd-copy").string());
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("dd failed");
}
BENCHMARK(BM_DdFsyncSameBytes)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

void BM_OrganizeUnchangedLibrary(benchmark::State& state)
{
    const fs::path& base = libraryFolder();
    static BramoLibraryStorageFolder* storage = nullptr;
    if (!storage) {
        test::runInLoop([&] {
            storage = new BramoLibraryStorageFolder(urlNode(base));
            storage->load();
            storage->organize(false); // settles whatever loading left dirty
            shutdownDriveWatcher();
        });
    }
    struct stat before {};
    ::stat((base / libraryFileName).c_str(), &before);
    double stall = 0;
    for (auto _ : state)
        stall = std::max(stall, bench::longestStallMs([&] { storage->organize(false); }));
    struct stat after {};
    ::stat((base / libraryFileName).c_str(), &after);
    state.counters["catalogRewritten"] = before.st_ino == after.st_ino ? 0 : 1;
    state.counters["longestStallMs"] = stall;
}
BENCHMARK(BM_OrganizeUnchangedLibrary)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
