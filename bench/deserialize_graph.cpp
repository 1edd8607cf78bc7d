// Node-graph reader: a revision of a library of 100,000 files in 2,000
// events applied to an identical library (nothing changes), the same with
// 1 % of the files changed while the duplicate index listens, and the
// library's catalog file loaded into an empty store.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/drives/DriveList.h"
#include "bench/support/LoopStall.h"
#include "bench/support/ProcessMemory.h"
#include "core/runtime/Task.h"
#include "filesystem/url/URLNode.h"
#include "librarybase/deserialize/CatalogReader.h"
#include "librarybase/deserialize/NodeGraphDeserializer.h"
#include "librarybase/search/DuplicateDetector.h"
#include "librarybase/serialize/NodeGraphSerializer.h"
#include "librarybase/serialize/sdlang/CatalogWriter.h"
#include "librarybase/store/Library.h"
#include "tests/support/LoopTest.h"

namespace {

using namespace quillo;

// Together 2,000 * 50 = 100,000 files.
constexpr int eventCount = 2'000;
constexpr int filesPerEvent = 50;

// Events of 50 files each and an empty shoe box under one root; every file
// has its own checksum.
std::unique_ptr<Library> makeLibrary()
{
    auto library = std::make_unique<Library>();
    RootNodeData root;
    root.name = Text("revision bench");
    root.loadURL = urlNode(std::filesystem::path("/bench/deserialize"));
    for (int e = 0; e < eventCount; ++e) {
        EventNodeData event;
        event.caption = Text(fmt::format("Day {}", e));
        // 365 events share a year folder: event 400 gets 2000 + 400 / 365 = 2001, hence
        // "2001/0400".
        event.localPath = NodePath(fmt::format("{}/{:04}", 2000 + e / 365, e));
        for (int f = 0; f < filesPerEvent; ++f) {
            FileNodeData file;
            // Names repeat from one event to the next; they are unique only within an event.
            file.path = NodePath(fmt::format("DSC{:05}.ARW", f));
            // Runs from 0 to 99,999 over the whole library. That needs 17 bits, so three checksum
            // bytes keep the files apart: 99,999 is stored as 9F 86 01.
            const int n = e * filesPerEvent + f;
            file.checksum[0] = static_cast<std::uint8_t>(n);
            file.checksum[1] = static_cast<std::uint8_t>(n >> 8);
            file.checksum[2] = static_cast<std::uint8_t>(n >> 16);
            // Nodes are built from the leaves up: files before their event, events before the
            // root, because each parent is filled with what create returns.
            event.files.add(library->create(std::move(file)));
        }
        root.events.add(library->create(std::move(event)));
    }
    root.shoeBox = library->create(ShoeBoxNodeData{});
    library->initializeRootNode(std::move(root));
    return library;
}

// Serialising needs a running event loop; the records are complete once runInLoop returns.
std::vector<SerializedNode> revisionOf(Library& library)
{
    std::vector<SerializedNode> records;
    test::runInLoop([&] { serializeNodeGraph(records, library.rootNode()); });
    return records;
}

// Counts every field and owner change the library announces.
struct ChangeCounter {
    // The handlers hold a pointer to this object, so it has to stay where it was constructed while
    // they are connected.
    explicit ChangeCounter(Library& library)
    {
        connections += library.gobalChangeSignal().connect([this](const GenericNodeChange&) { ++changes; });
        connections += library.ownerChangeSignal<FileNodeData>().connect([this](const NodeOwnerChange&) { ++owners; });
    }
    std::int64_t changes = 0;
    std::int64_t owners = 0;
    // Declared last and therefore destroyed first, before the counters the handlers write to.
    ConnectionContainer connections;
};

void BM_ApplyUnchangedRevision(benchmark::State& state)
{
    // The benchmark library may call this function several times while it settles on an iteration
    // count; the static keeps the library from being built again.
    static const std::unique_ptr<Library> library = makeLibrary();
    const std::vector<SerializedNode> records = revisionOf(*library);
    // Connected after the library is built, so only changes made by applying the revision are
    // counted.
    ChangeCounter counter(*library);
    double stall = 0;
    std::int64_t heapGrowth = 0;
    for (auto _ : state) {
        const std::int64_t heapBefore = bench::heapInUse();
        stall = std::max(stall, bench::longestStallMs([&] { deserializeNodeGraph(records, *library); }));
        // Keeps the largest growth of any pass rather than a sum, like the stall above.
        heapGrowth = std::max(heapGrowth, bench::heapInUse() - heapBefore);
    }
    state.counters["records"] = static_cast<double>(records.size());
    // A total over all iterations of this call; it stays at zero when the revision really changes
    // nothing.
    state.counters["fieldChanges"] = static_cast<double>(counter.changes);
    state.counters["ownerChanges"] = static_cast<double>(counter.owners);
    state.counters["longestStallMs"] = stall;
    state.counters["heapGrowthKiB"] = static_cast<double>(heapGrowth) / 1024;
}
BENCHMARK(BM_ApplyUnchangedRevision)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

// One file in a hundred gets another caption and checksum, back and forth,
// while the duplicate index follows the file changes.
void BM_ApplyRevisionChangingOnePercent(benchmark::State& state)
{
    // Separate from the library of the unchanged benchmark, since this one is modified between
    // runs.
    static const std::unique_ptr<Library> library = makeLibrary();
    // Made once: the library holds either revision after a run.
    static const std::vector<SerializedNode> original = revisionOf(*library);
    // Has to be initialised before the changed records below, whose initialiser counts it up.
    static std::int64_t changedFiles = 0;
    static const std::vector<SerializedNode> changed = [] {
        std::vector<SerializedNode> records = original;
        std::int64_t fileIndex = 0;
        for (SerializedNode& record : records) {
            // The index advances only for file records, because the first test short-circuits for
            // all others. Files 0, 100, 200 and so on pass, 1,000 of 100,000.
            if (record.type.view() != "file" || fileIndex++ % 100 != 0)
                continue;
            record.setField("caption", SerializedValue("changed"));
            std::vector<std::uint8_t> checksum(28, 0xEE);
            // Only the low byte of the counter is kept, so the 1,000 files share 256 checksums:
            // files 0, 256, 512 and 768 of the changed ones get the same value.
            checksum[0] = static_cast<std::uint8_t>(changedFiles++);
            record.setField("checksum", SerializedValue(checksum));
        }
        return records;
    }();
    DuplicateDetector duplicates;
    // Indexing the library happens before the loop and is not part of the measured time.
    test::runInLoop([&] { duplicates.initialize(*library); });
    ChangeCounter counter(*library);
    double stall = 0;
    // Static, like the library, so that it stays in step with the revision the library holds.
    // Starting at false on each call could apply the revision already present, and that pass would
    // change nothing.
    static bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        stall = std::max(stall, bench::longestStallMs([&] { deserializeNodeGraph(flip ? changed : original, *library); }));
    }
    state.counters["changedFiles"] = static_cast<double>(changedFiles);
    state.counters["fieldChangesPerRun"] =
        static_cast<double>(counter.changes) / static_cast<double>(state.iterations());
    state.counters["longestStallMs"] = stall;
    duplicates.shutdown();
}
BENCHMARK(BM_ApplyRevisionChangingOnePercent)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

// The library catalog file (SDLang) read into a new, empty store.
void BM_LoadCatalogIntoEmptyStore(benchmark::State& state)
{
    // The source library lives only in the inner block. It is destroyed before the memory reading
    // below and before any timed load.
    std::string text;
    {
        const std::unique_ptr<Library> source = makeLibrary();
        StringOutputSink output;
        test::runInLoop([&] {
            serializeNodeGraphToSDLang(output, source->rootNode());
            shutdownDriveWatcher();
        });
        text = output.take();
    }
    const std::int64_t rssBefore = bench::currentRSS();
    double stall = 0;
    std::size_t nodes = 0;
    for (auto _ : state) {
        // A new store for each pass, so every load starts empty.
        Library library;
        stall = std::max(stall, bench::longestStallMs([&] {
            deserializeNodeGraphFromSDLang<RootNodeData>(text, "library.quillo", library);
        }));
        nodes = library.idMap().size();
        // Emptying the store is left out of the timing. The destructor runs after timing has
        // resumed, but on a library already purged.
        state.PauseTiming();
        library.purge();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["catalogMB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["longestStallMs"] = stall;
    state.counters["rssBeforeMiB"] = static_cast<double>(rssBefore) / (1 << 20);
    state.counters["peakRSSMiB"] = static_cast<double>(bench::peakRSS()) / (1 << 20);
}
BENCHMARK(BM_LoadCatalogIntoEmptyStore)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
