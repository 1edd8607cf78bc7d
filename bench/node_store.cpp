// Node store: the cost of a field getter and of a lookup by NodeID, the time
// and memory to build a library of 1,000,000 files in 10,000 events with
// 5,000 keywords, and the memory of an empty store.
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/support/ProcessMemory.h"
#include "filesystem/url/URLNode.h"
#include "librarybase/store/Library.h"
#include "librarybase/store/StoreInvariants.h"

namespace {

using namespace quillo;
using bench::currentRSS;
using bench::heapInUse;
using bench::peakRSS;

// Builds in-memory libraries and measures what they cost: the time and memory of a whole build,
// field getters, lookups by ID, node creation, and the bytes of a bare store. buildLibrary fills a
// Graph, which keeps the library together with the handles of its files. The build benchmark makes
// and drops its own Graph, while the getters and the lookup share the one in accessGraph, made on
// first use. The lookup fills fileIDs of that shared Graph the first time it runs.
struct Graph {
    std::unique_ptr<Library> library = std::make_unique<Library>();
    std::vector<Node<FileNodeData>> files;
    std::vector<NodeID> fileIDs;
};

// A root at /bench/lib<n> owning the events and keywords; every file lies in
// an event folder and carries one keyword.
Graph buildLibrary(int fileCount, int eventCount, int keywordCount, const std::string& folder)
{
    Graph graph;
    Library& library = *graph.library;
    graph.files.reserve(fileCount);
    RootNodeData root;
    root.loadURL = urlNode(std::filesystem::path(folder));
    // Integer division drops a remainder, so fileCount should be a multiple of eventCount:
    // 1,000,000 files in 10,000 events gives 100 each. eventCount must not be zero.
    const int filesPerEvent = fileCount / eventCount;
    for (int e = 0; e < eventCount; ++e) {
        EventNodeData event;
        event.caption = fmt::format("Event {}", e);
        event.localPath = NodePath(fmt::format("2020/{:05}", e));
        for (int f = 0; f < filesPerEvent; ++f) {
            FileNodeData file;
            file.path = NodePath(fmt::format("IMG_{:04}.JPG", f));
            // Only the low eight bits of f are kept. With 100 files per event the values 0 to 99
            // recur in each event, so checksums are not unique.
            file.checksum[0] = static_cast<std::uint8_t>(f);
            const auto node = library.create(std::move(file));
            event.files.add(node);
            graph.files.push_back(node);
        }
        root.events.add(library.create(std::move(event)));
    }
    for (int k = 0; k < keywordCount; ++k) {
        KeywordNodeData keyword;
        keyword.keyword = fmt::format("keyword {}", k);
        // File f lands in keyword f % keywordCount and in no other. With 1,000,000 files and 5,000
        // keywords, keyword 3 takes files 3, 5003, 10003 and so on, 200 in all.
        for (std::size_t f = k; f < graph.files.size(); f += keywordCount)
            keyword.items.add(graph.files[f]);
        root.keywords.add(library.create(std::move(keyword)));
    }
    // Children are created before the data that names them, so the root comes last, once its
    // events and keywords are complete.
    library.initializeRootNode(std::move(root));
    return graph;
}

void BM_BuildLibrary(benchmark::State& state)
{
    const int files = static_cast<int>(state.range(0));
    static int run = 0;
    for (auto _ : state) {
        const std::int64_t rssBefore = currentRSS();
        const std::int64_t peakBefore = peakRSS();
        const auto start = std::chrono::steady_clock::now();
        // 1,000,000 files give 10,000 events and 5,000 keywords. Fewer than 100 files would give
        // no event and a division by zero in buildLibrary. The static counter gives each build a
        // folder of its own.
        Graph graph = buildLibrary(files, files / 100, files / 200, fmt::format("/bench/lib{}", run++));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::int64_t rssAfter = currentRSS();
        const std::int64_t peakAfter = peakRSS();
        if (!graph.files.back().tryGetURL())
            state.SkipWithError("files got no URL");
        state.counters["seconds"] = seconds;
        state.counters["rssBytesPerFile"] = static_cast<double>(rssAfter - rssBefore) / files;
        // Meaningful for the first, largest run only: the peak never goes down.
        state.counters["peakBytesPerFile"] = static_cast<double>(peakAfter - std::max(peakBefore, rssBefore)) / files;
        state.counters["urlMapEntries"] = static_cast<double>(graph.library->urlMap().size());
        state.PauseTiming();
        graph.library->purge();
        // Destroys the purged library while the timer is paused. The new Graph brings an empty
        // library of its own.
        graph = Graph();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BuildLibrary)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);

// One library shared by the access benchmarks.
Graph& accessGraph()
{
    // The benchmarks fetch this before their timed loop, so the build is never part of a measured
    // iteration.
    static Graph graph = buildLibrary(100'000, 1'000, 500, "/bench/access");
    return graph;
}

void BM_GetterValue(benchmark::State& state)
{
    const auto& files = accessGraph().files;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(files[i].weakImageID());
        // Wrapping by comparison keeps a division out of the measured loop.
        if (++i == files.size())
            i = 0;
    }
}
BENCHMARK(BM_GetterValue);

void BM_GetterText(benchmark::State& state)
{
    const auto& files = accessGraph().files;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(files[i].path());
        if (++i == files.size())
            i = 0;
    }
}
BENCHMARK(BM_GetterText);

void BM_GetterSameNode(benchmark::State& state)
{
    // One fixed node: set against BM_GetterValue, this shows what moving from node to node adds.
    const auto file = accessGraph().files[12345];
    for (auto _ : state)
        benchmark::DoNotOptimize(file.weakImageID());
}
BENCHMARK(BM_GetterSameNode);

void BM_GetNode(benchmark::State& state)
{
    Graph& graph = accessGraph();
    if (graph.fileIDs.empty()) {
        for (auto file : graph.files)
            graph.fileIDs.push_back(id(file));
        // The fixed seed repeats the same order in each run, and the shuffle keeps lookups from
        // following creation order.
        std::shuffle(graph.fileIDs.begin(), graph.fileIDs.end(), std::mt19937(3));
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(graph.library->getNode<FileNodeData>(graph.fileIDs[i]));
        if (++i == graph.fileIDs.size())
            i = 0;
    }
}
BENCHMARK(BM_GetNode);

void BM_Create(benchmark::State& state)
{
    auto library = std::make_unique<Library>();
    for (auto _ : state)
        benchmark::DoNotOptimize(library->create(FileNodeData{}));
    library->purge();
}
// A fixed count makes each run create the same number of nodes in its one library.
BENCHMARK(BM_Create)->Iterations(200'000);

// Memory of stores, empty and holding one root node: the heap they take
// (the object included) and the resident memory.
void BM_StoreMemory(benchmark::State& state)
{
    constexpr int count = 500;
    for (auto _ : state) {
        std::vector<std::unique_ptr<Library>> stores;
        // Reserved before the first reading, so the array of pointers is not counted as store
        // memory.
        stores.reserve(count);
        const std::int64_t heapBefore = heapInUse();
        const std::int64_t rssBefore = currentRSS();
        for (int i = 0; i < count; ++i)
            stores.push_back(std::make_unique<Library>());
        const std::int64_t heapEmpty = heapInUse();
        const std::int64_t rssEmpty = currentRSS();
        for (auto& store : stores)
            store->initializeRootNode(RootNodeData{});
        state.counters["emptyStoreHeapBytes"] = static_cast<double>(heapEmpty - heapBefore) / count;
        state.counters["emptyStoreRSSBytes"] = static_cast<double>(rssEmpty - rssBefore) / count;
        // Measured from heapBefore, so it includes the empty store; the root alone is the
        // difference from emptyStoreHeapBytes.
        state.counters["storeWithRootHeapBytes"] = static_cast<double>(heapInUse() - heapBefore) / count;
        state.counters["sizeofLibrary"] = sizeof(Library);
        for (auto& store : stores)
            store->purge();
    }
}
BENCHMARK(BM_StoreMemory)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
