// Tracked node changes: the cost of a value setter with 0, 1 and 10
// listeners (and its heap allocations), adding files one by one to a large
// shoe-box folder, and taking 1 and 1,000 files out of every container
// field of a library of 100,000 files.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "filesystem/url/URLNode.h"
#include "librarybase/store/Library.h"

// Heap allocations are counted by replacing the global operator new; the
// compiler cannot see that the replaced pair matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::uint64_t g_allocations = 0;
} // namespace

void* operator new(std::size_t size)
{
    ++g_allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace quillo;

URLNode folderURL(const std::string& path) { return urlNode(std::filesystem::path(path)); }

// ---- setters --------------------------------------------------------------

void BM_Setter(benchmark::State& state)
{
    const int listeners = static_cast<int>(state.range(0));
    Library library;
    const auto file = library.create(FileNodeData{});
    ConnectionContainer connections;
    std::uint64_t heard = 0;
    for (int i = 0; i < listeners; ++i)
        connections += library.changeSignal<FileNodeData>().connect(
            [&heard](const NodeChange<Node<FileNodeData>>& change) { heard += change.field(); });
    std::uint32_t value = 0;
    const std::uint64_t allocationsBefore = g_allocations;
    for (auto _ : state)
        file.weakImageID(++value);
    state.counters["allocationsPerCall"] =
        static_cast<double>(g_allocations - allocationsBefore) / static_cast<double>(state.iterations());
    benchmark::DoNotOptimize(heard);
    library.purge();
}
BENCHMARK(BM_Setter)->Arg(0)->Arg(1)->Arg(10);

// A text field: the previous value is a shared text, moved, never copied.
void BM_SetterText(benchmark::State& state)
{
    const int listeners = static_cast<int>(state.range(0));
    Library library;
    const auto file = library.create(FileNodeData{});
    ConnectionContainer connections;
    for (int i = 0; i < listeners; ++i)
        connections += library.gobalChangeSignal().connect([](const GenericNodeChange&) {});
    const Text a(std::string(64, 'a'));
    const Text b(std::string(64, 'b'));
    bool flip = false;
    const std::uint64_t allocationsBefore = g_allocations;
    for (auto _ : state)
        file.caption((flip = !flip) ? a : b);
    state.counters["allocationsPerCall"] =
        static_cast<double>(g_allocations - allocationsBefore) / static_cast<double>(state.iterations());
    library.purge();
}
BENCHMARK(BM_SetterText)->Arg(0)->Arg(1);

// A flag setter that finds the bit as requested does nothing at all.
void BM_FlagSetterUnchanged(benchmark::State& state)
{
    Library library;
    const auto file = library.create(FileNodeData{});
    ConnectionContainer connections;
    connections += library.gobalChangeSignal().connect([](const GenericNodeChange&) {});
    file.localFlags().missing(true);
    const std::uint64_t allocationsBefore = g_allocations;
    for (auto _ : state)
        file.localFlags().missing(true);
    state.counters["allocationsPerCall"] =
        static_cast<double>(g_allocations - allocationsBefore) / static_cast<double>(state.iterations());
    library.purge();
}
BENCHMARK(BM_FlagSetterUnchanged);

// ---- adding files one by one -------------------------------------------------

struct ShoeBox {
    std::unique_ptr<Library> library = std::make_unique<Library>();
    Node<ShoeBoxFolderNodeData> folder;
    std::vector<Node<FileNodeData>> files;
};

// A root with a shoe box and one folder, and "count" unowned files. Without
// "located" the root has no load URL, so no node gets a URL.
ShoeBox makeShoeBox(int count, bool located = true)
{
    static int run = 0;
    ShoeBox box;
    Library& library = *box.library;
    ShoeBoxFolderNodeData folder;
    folder.localPath = NodePath("2020/Individual Photos");
    box.folder = library.create(std::move(folder));
    ShoeBoxNodeData shoeBox;
    shoeBox.folders.add(box.folder);
    RootNodeData root;
    if (located)
        root.loadURL = folderURL(fmt::format("/bench/shoebox{}", run++));
    root.shoeBox = library.create(std::move(shoeBox));
    library.initializeRootNode(std::move(root));
    box.files.reserve(count);
    for (int i = 0; i < count; ++i) {
        FileNodeData file;
        file.path = NodePath(fmt::format("IMG_{:06}.JPG", i));
        box.files.push_back(library.create(std::move(file)));
    }
    return box;
}

// Adding with the container operation: the set is changed in place. Args:
// file count; 1 for a listener of the library-wide signal; 1 for a library
// with a location, so that every adopted file gets a URL.
void BM_AddFilesOneByOne(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const bool listening = state.range(1) != 0;
    const bool located = state.range(2) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        ShoeBox box = makeShoeBox(count, located);
        ConnectionContainer connections;
        if (listening)
            connections += box.library->gobalChangeSignal().connect([](const GenericNodeChange&) {});
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        for (auto file : box.files)
            box.folder.files().add(file);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["seconds"] = seconds;
        state.counters["nsPerAdd"] = seconds * 1e9 / count;
        state.PauseTiming();
        if (box.folder.files().get().count() != static_cast<std::uint64_t>(count) || ownerID(box.files.back()) != box.folder.runtimeID() ||
            located != static_cast<bool>(box.files.back().tryGetURL()))
            state.SkipWithError("files were not adopted");
        box.library->purge();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AddFilesOneByOne)
    ->ArgsProduct({{12'500, 25'000, 50'000, 100'000, 200'000}, {0, 1}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// For comparison: the same adoption as a whole-set modifier on a working
// copy, which duplicates the set's storage on every add.
void BM_AddFilesWithCopyingModifier(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const bool located = state.range(1) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        ShoeBox box = makeShoeBox(count, located);
        Library& library = *box.library;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        for (auto file : box.files)
            modifyField<ShoeBoxFolderNodeData::Field::files>(box.folder, [&](NodeSet<FileNodeData>& files) {
                files.add(file);
                library.setOwner(file, box.folder.runtimeID());
            });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["seconds"] = seconds;
        state.counters["nsPerAdd"] = seconds * 1e9 / count;
        state.PauseTiming();
        box.library->purge();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AddFilesWithCopyingModifier)
    ->ArgsProduct({{12'500, 25'000, 50'000, 100'000, 200'000}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// ---- removing every reference to some files -------------------------------------

struct Graph {
    std::unique_ptr<Library> library = std::make_unique<Library>();
    std::vector<Node<FileNodeData>> files;
};

// 100,000 files in 1,000 events, 500 keywords naming every 500th file, 100
// collections of 1,000 files, 10 groups of 10 collections.
Graph buildGraph()
{
    static int run = 0;
    Graph graph;
    Library& library = *graph.library;
    constexpr int eventCount = 1000;
    constexpr int filesPerEvent = 100;
    RootNodeData root;
    root.loadURL = folderURL(fmt::format("/bench/refs{}", run++));
    for (int e = 0; e < eventCount; ++e) {
        EventNodeData event;
        event.localPath = NodePath(fmt::format("2020/{:05}", e));
        for (int f = 0; f < filesPerEvent; ++f) {
            FileNodeData file;
            file.path = NodePath(fmt::format("IMG_{:04}.JPG", f));
            const auto node = library.create(std::move(file));
            event.files.add(node);
            graph.files.push_back(node);
        }
        root.events.add(library.create(std::move(event)));
    }
    for (int k = 0; k < 500; ++k) {
        KeywordNodeData keyword;
        for (std::size_t f = k; f < graph.files.size(); f += 500)
            keyword.items.add(graph.files[f]);
        root.keywords.add(library.create(std::move(keyword)));
    }
    for (int g = 0; g < 10; ++g) {
        GroupNodeData group;
        for (int c = 0; c < 10; ++c) {
            CollectionNodeData collection;
            for (int f = 0; f < 1000; ++f)
                collection.items.add(graph.files[(g * 10 + c) * 1000 + f]);
            group.items.add(library.create(std::move(collection)));
        }
        root.groupItems.add(library.create(std::move(group)));
    }
    library.initializeRootNode(std::move(root));
    return graph;
}

// The library storage's walk: every node once, from the root; each set
// field is descended first, then given the range of the nodes to take out.
template <class T>
void removeReferencesRec(Node<T> node, AnyNodeSet& visited, const AnyNodeSet& gone)
{
    if (visited.contains(node))
        return;
    visited.add(node);
    forEachField<T>([&](auto field) {
        using Field = decltype(field);
        using V = typename Field::Type;
        if constexpr (isNodeRole(Field::role)) {
            const V held = data(node).*Field::member;
            forEachNodeIn(held, [&](auto child) { removeReferencesRec(child, visited, gone); });
            if constexpr (IsNodeSet<V>::value)
                NodeContainer<T, Field::index>(node).remove(gone.byItem());
        }
    });
}

void removeAllReferencesTo(Library& library, const std::vector<Node<FileNodeData>>& files)
{
    AnyNodeSet gone;
    for (auto file : files)
        gone.add(file);
    AnyNodeSet visited;
    removeReferencesRec(library.rootNode(), visited, gone);
}

void BM_RemoveAllReferencesTo(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    std::uint64_t writes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Graph graph = buildGraph();
        std::vector<Node<FileNodeData>> victims;
        for (int i = 0; i < count; ++i)
            victims.push_back(graph.files[static_cast<std::size_t>(i) * graph.files.size() / count]);
        writes = 0;
        ConnectionContainer connections;
        connections += graph.library->gobalChangeSignal().connect([&writes](const GenericNodeChange&) { ++writes; });
        state.ResumeTiming();
        removeAllReferencesTo(*graph.library, victims);
        state.PauseTiming();
        if (ownerID(victims.front()))
            state.SkipWithError("a file kept its owner");
        graph.library->purge();
        state.ResumeTiming();
    }
    state.counters["fieldWrites"] = static_cast<double>(writes);
}
BENCHMARK(BM_RemoveAllReferencesTo)->Arg(1)->Arg(1000)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
