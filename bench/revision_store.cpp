// Folder revision store: a new HEAD revision after a one-field edit of a
// library of 100,000 and 500,000 files (time, memory, size of the diff
// written), opening a store of 300 revisions, and loading a revision at the
// end of a chain of 8 diffs.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/support/ProcessMemory.h"
#include "bench/support/ScratchFolder.h"
#include "filesystem/url/URLNode.h"
#include "librarybase/store/Library.h"
#include "librarystorage/revisions/FolderLibraryRevStorage.h"
#include "tests/librarystorage/revisions/RevisionStoreSupport.h"
#include "tests/support/LoopTest.h"

namespace {

using namespace quillo;
using bench::currentRSS;
using bench::peakRSS;

constexpr int filesPerEvent = 50;

struct BenchLibrary {
    std::unique_ptr<Library> library;
    Node<EventNodeData> edited;
};

// Files in events of 50, each file with a path and a checksum.
BenchLibrary makeLibrary(int fileCount)
{
    BenchLibrary made{std::make_unique<Library>(), {}};
    Library& library = *made.library;
    RootNodeData root;
    root.name = Text("bench");
    root.loadURL = urlNode(std::filesystem::path(fmt::format("/bench/revisions{}", fileCount)));
    for (int e = 0; e < fileCount / filesPerEvent; ++e) {
        EventNodeData event;
        event.caption = Text(fmt::format("Event {}", e));
        event.localPath = NodePath(fmt::format("2020/{:06}", e));
        for (int f = 0; f < filesPerEvent; ++f) {
            FileNodeData file;
            file.path = NodePath(fmt::format("IMG_{:04}.JPG", f));
            file.checksum[0] = static_cast<std::uint8_t>(f);
            file.checksum[1] = static_cast<std::uint8_t>(e);
            event.files.add(library.create(std::move(file)));
        }
        const auto node = library.create(std::move(event));
        root.events.add(node);
        if (!made.edited)
            made.edited = node;
    }
    const auto instance = library.create(InstanceNodeData{});
    root.instances.add(instance);
    root.instance = instance;
    library.initializeRootNode(std::move(root));
    return made;
}

// The highest resident set size seen while it lives, sampled every millisecond.
class RSSSampler {
public:
    RSSSampler() : m_peak(currentRSS()), m_thread([this] {
        while (!m_stop) {
            const std::int64_t now = currentRSS();
            if (now > m_peak)
                m_peak = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    })
    {
    }
    ~RSSSampler() { stop(); }
    std::int64_t stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_peak;
    }

private:
    std::atomic<bool> m_stop = false;
    std::atomic<std::int64_t> m_peak;
    std::thread m_thread;
};

void BM_StoreNewHeadAfterOneEdit(benchmark::State& state)
{
    const int fileCount = static_cast<int>(state.range(0));
    const bench::ScratchFolder temp("revisions");
    test::runInLoop([&] {
        BenchLibrary made = makeLibrary(fileCount);
        auto store = openRevStorage(temp.path() / ".revs");
        {
            // Not kept: a caller that keeps the revision makes the next store copy its records.
            const auto fullStart = std::chrono::steady_clock::now();
            const LibraryRevision first = store->storeNewHeadRevision(*made.library);
            state.counters["firstFullStoreSeconds"] =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - fullStart).count();
            state.counters["fullFileMB"] = static_cast<double>(std::filesystem::file_size(
                                               temp.path() / ".revs" / first.info.hash.toHexString()))
                / 1e6;
            state.counters["nodes"] = static_cast<double>(first.nodes.size());
        }

        int edit = 0;
        double diffBytes = 0;
        std::int64_t extra = 0;
        for (auto _ : state) {
            made.edited.caption(Text(fmt::format("Edited {}", ++edit)));
            const std::int64_t before = currentRSS();
            RSSSampler sampler;
            const LibraryRevision head = store->storeNewHeadRevision(*made.library);
            extra = std::max(extra, sampler.stop() - before);
            state.PauseTiming();
            if (!store->isStoredAsDiff(head.info.hash))
                state.SkipWithError("the edit was not stored as a diff");
            diffBytes = static_cast<double>(
                std::filesystem::file_size(temp.path() / ".revs" / head.info.hash.toHexString()));
            state.ResumeTiming();
        }
        state.counters["diffFileBytes"] = diffBytes;
        state.counters["storeExtraRSSMiB"] = static_cast<double>(extra) / (1 << 20);
        state.counters["peakRSSMiB"] = static_cast<double>(peakRSS()) / (1 << 20);
    });
}
// Eight edits after the first full store: each is a diff (the ninth would be stored full).
BENCHMARK(BM_StoreNewHeadAfterOneEdit)->Arg(100'000)->Arg(500'000)->Iterations(8)->Unit(benchmark::kMillisecond);

// A history of `count` revisions of `items` items, each one caption on from the previous.
void storeHistory(const std::filesystem::path& folder, int count, int items)
{
    test::runInLoop([&] {
        auto store = openRevStorage(folder);
        LibraryRevision revision = test::sampleRevision(items);
        store->storeNewHeadRevision(revision, false);
        for (int n = 1; n < count; ++n) {
            revision = test::nextRevision(revision, items, n);
            store->storeNewHeadRevision(revision, false);
        }
    });
}

void BM_OpenRevStorage(benchmark::State& state)
{
    const bench::ScratchFolder temp("revisions");
    const auto folder = temp.path() / ".revs";
    storeHistory(folder, 300, 1000);
    std::size_t held = 0;
    for (auto _ : state) {
        test::runInLoop([&] { held = openRevStorage(folder)->getRevisions().size(); });
    }
    state.counters["revisions"] = static_cast<double>(held);
}
BENCHMARK(BM_OpenRevStorage)->Unit(benchmark::kMillisecond);

void BM_LoadFullRevisionAtChainDepth8(benchmark::State& state)
{
    const int items = static_cast<int>(state.range(0));
    const bench::ScratchFolder temp("revisions");
    const auto folder = temp.path() / ".revs";
    storeHistory(folder, 9, items); // one full revision and 8 diffs on it
    for (auto _ : state) {
        test::runInLoop([&] {
            state.PauseTiming();
            auto store = openRevStorage(folder); // no revision in memory yet
            if (!store->isStoredAsDiff(store->head()))
                state.SkipWithError("HEAD is not at the end of a chain of diffs");
            state.ResumeTiming();
            benchmark::DoNotOptimize(store->loadFullRevision(store->head()));
        });
    }
    state.counters["nodes"] = items + 1;
}
BENCHMARK(BM_LoadFullRevisionAtChainDepth8)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
