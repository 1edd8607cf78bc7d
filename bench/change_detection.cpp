// Change detection: a rescan of an unchanged library of 100,000 files in
// 2,000 event folders (catalog in memory, sizes and times known, warm disk
// cache, every event folder with its catalog file) against `find` listing the same folder with sizes and times, and
// the longest stall of the event loop during the rescan.
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unordered_map>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/drives/DriveList.h"
#include "bench/support/LoopStall.h"
#include "core/runtime/Task.h"
#include "librarybase/search/DuplicateDetector.h"
#include "librarybase/store/Library.h"
#include "librarystorage/changes/ChangeDetector.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "tests/support/LoopTest.h"

namespace {

using namespace quillo;
namespace fs = std::filesystem;

constexpr int eventCount = 2'000;
constexpr int filesPerEvent = 50;

class StatStates : public KnownFileStates {
public:
    std::optional<KnownFileState> stateOf(Node<FileNodeData> file) const override
    {
        auto it = states.find(file.runtimeID().toHash());
        return it == states.end() ? std::nullopt : std::optional(it->second);
    }
    std::unordered_map<std::size_t, KnownFileState> states;
};

// Removes the benchmark's folder when the program ends.
struct FolderRemoval {
    fs::path folder;
    ~FolderRemoval()
    {
        std::error_code ignored;
        if (!folder.empty())
            fs::remove_all(folder, ignored);
    }
};

const fs::path& libraryFolder()
{
    static FolderRemoval removal;
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "quillo-bench-changes-XXXXXX").string();
        const fs::path made = ::mkdtemp(pattern.data());
        for (int e = 0; e < eventCount; ++e) {
            const fs::path event = made / fmt::format("2020/E{:04d}", e);
            fs::create_directories(event);
            for (int f = 0; f < filesPerEvent; ++f)
                std::ofstream(event / fmt::format("IMG_{:04d}.jpg", f)) << e << ' ' << f;
        }
        removal.folder = made;
        return made;
    }();
    return folder;
}

void BM_RescanUnchangedLibrary(benchmark::State& state)
{
    const fs::path base = libraryFolder();
    double longest = 0;
    std::size_t entries = 0;
    test::runInLoop([&] {
        // The catalog is written by one storage and loaded by another, so
        // every event folder holds its catalog file.
        {
            auto made = std::make_unique<Library>();
            RootNodeData rootData;
            rootData.name = Text("Bench");
            made->initializeRootNode(std::move(rootData));
            made->rootNode().shoeBox(made->create(ShoeBoxNodeData()));
            for (int e = 0; e < eventCount; ++e) {
                EventNodeData eventData;
                eventData.localPath = NodePath(Text(fmt::format("2020/E{:04d}", e)));
                eventData.caption = Text(fmt::format("E{:04d}", e));
                const auto event = made->create(std::move(eventData));
                made->rootNode().events().add(event);
                for (int f = 0; f < filesPerEvent; ++f) {
                    FileNodeData fileData;
                    fileData.path = NodePath(Text(fmt::format("IMG_{:04d}.jpg", f)));
                    fileData.checksum[0] = 1;
                    event.files().add(made->create(std::move(fileData)));
                }
            }
            BramoLibraryStorageFolder writer(urlNode(base));
            writer.assignLibrary(std::move(made));
            writer.dispose(false);
        }
        BramoLibraryStorageFolder storage(urlNode(base));
        Library& library = storage.load();
        StatStates states;
        library.rootNode().events().get().forEach([&](Node<EventNodeData> event) {
            event.files().get().forEach([&](Node<FileNodeData> file) {
                struct stat info {};
                ::stat(file.url().toNativePath().c_str(), &info);
                states.states[file.runtimeID().toHash()] = {
                    static_cast<std::uint64_t>(info.st_size),
                    info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec};
            });
        });
        ChangeDetector detector(library, urlNode(base), states, storage.duplicateDetector());

        bench::StallWatch watch;
        // A first scan warms the disk cache and the URL tree.
        detector.markFolderForScan(urlNode(base));
        detector.scanOutstandingURLs();
        watch.reset();
        for (auto _ : state) {
            detector.markFolderForScan(urlNode(base));
            detector.scanOutstandingURLs();
        }
        detector.peekChanges([&](const auto& held) { entries = held.size(); });
        watch.stop();
        longest = watch.longestMs();
        storage.dispose(true);
        shutdownDriveWatcher();
    });
    state.counters["files"] = eventCount * filesPerEvent;
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["longestStallMs"] = longest;
}
BENCHMARK(BM_RescanUnchangedLibrary)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

// The peer: find listing every entry with its size and time.
void BM_FindPeer(benchmark::State& state)
{
    const std::string command = fmt::format("find '{}' -printf '%s %T@\\n' >/dev/null", libraryFolder().string());
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("find failed");
}
BENCHMARK(BM_FindPeer)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
