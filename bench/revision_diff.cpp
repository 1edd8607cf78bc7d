// List diffs of long lists (time and peak memory) and a revision diff and
// patch after a one-field edit.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/support/ProcessMemory.h"
#include "librarybase/revision/ListDiff.h"
#include "librarybase/revision/ListPatch.h"
#include "librarybase/revision/RevisionPatch.h"

namespace {

using namespace quillo;

// Pads to a fixed 26 characters: 42 becomes a 1, then 23 zeros, then 42. Distinct non-negative
// numbers therefore give distinct ids.
NodeID idOf(int n) { return NodeID::fromString(fmt::format("1{:025d}", n)); }

// "count" items; the new list has one more item after every "every" items.
struct Lists {
    std::vector<NodeID> before;
    std::vector<NodeID> after;
};

// Shared items get even numbers and added ones odd, so an added item never equals an old one. With
// count 6 and every 3, before is 0 2 4 6 8 10 and after is 0 2 4 5 6 8 10 11.
Lists growingLists(int count, int every)
{
    Lists lists;
    for (int i = 0; i < count; ++i) {
        lists.before.push_back(idOf(2 * i));
        lists.after.push_back(idOf(2 * i));
        if (i % every == every - 1)
            lists.after.push_back(idOf(2 * i + 1));
    }
    return lists;
}

void listDiff(benchmark::State& state, int count, int every)
{
    const Lists lists = growingLists(count, every);
    // Read once the lists exist, so their own memory isn't counted as growth. The peak is
    // process-wide: memory use below a peak reached earlier in the run shows as no growth.
    const std::int64_t peakBefore = bench::peakRSS();
    std::size_t runs = 0;
    for (auto _ : state) {
        const ChangeList<NodeID> changes = diffList<NodeID>(lists.before, lists.after, 64);
        runs = changes.size();
        benchmark::DoNotOptimize(changes);
    }
    // Checks the script outside the timed loop by patching the old list. It runs before the peak
    // is read again, so the memory it takes can add to the reported growth.
    if (patchList<NodeID>(lists.before, diffList<NodeID>(lists.before, lists.after, 64)) != lists.after)
        state.SkipWithError("the script does not patch the old list into the new one");
    state.counters["runs"] = static_cast<double>(runs);
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(bench::peakRSS() - peakBefore) / (1024.0 * 1024.0);
}

// 100,000 items growing by 5,000: beyond the cell budget.
void listDiff100kGrowing5k(benchmark::State& state) { listDiff(state, 100'000, 20); }
BENCHMARK(listDiff100kGrowing5k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// 20,000 items growing by 1,000: the band search proper.
void listDiff20kGrowing1k(benchmark::State& state) { listDiff(state, 20'000, 20); }
BENCHMARK(listDiff20kGrowing1k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Builds a revision of fileCount file nodes and one root listing them. Only the middle file takes
// the given caption, so two calls with the same count and different captions differ in a single
// field: with 100,000 files, that of file 50,000.
LibraryRevision revisionOf(int fileCount, const std::string& caption)
{
    std::vector<SerializedNode> nodes;
    std::vector<NodeID> files;
    for (int i = 1; i <= fileCount; ++i) {
        SerializedNode node;
        node.type = Text("file");
        node.version_ = 1;
        node.id = idOf(i);
        node.fields = SharedArray<SerializedNodeField>(
            {{Text("caption"), SerializedValue(i == fileCount / 2 ? caption : fmt::format("IMG_{:06}.JPG", i))},
             {Text("rating"), SerializedValue(std::int64_t{i % 5})}});
        nodes.push_back(std::move(node));
        files.push_back(idOf(i));
    }
    SerializedNode root;
    root.type = Text("library");
    root.version_ = 1;
    // Files are numbered from 1, which leaves 0 free for the root.
    root.id = idOf(0);
    root.fields = SharedArray<SerializedNodeField>({{Text("files"), SerializedValue(files)}});
    nodes.push_back(root);
    LibraryRevision revision;
    revision.nodes = SharedArray<SerializedNode>(std::move(nodes));
    // Comes last, once the node list is complete; the benchmark below compares the info.hash of
    // finished revisions.
    revision.finalize(idOf(0));
    return revision;
}

void revisionDiffAndPatch100k(benchmark::State& state)
{
    // Both revisions are built before the loop, so only diffing, patching and the comparison are
    // timed.
    const LibraryRevision before = revisionOf(100'000, "old");
    const LibraryRevision after = revisionOf(100'000, "new");
    std::size_t changes = 0;
    for (auto _ : state) {
        const RevisionDiff diff = diffRevisions(before, after);
        changes = diff.nodes.size();
        const LibraryRevision patched = patchRevision(before, diff);
        // Comparing the hashes checks the round trip without walking 100,000 nodes in the timed
        // loop.
        if (patched.info.hash != after.info.hash)
            state.SkipWithError("patched revision differs");
    }
    state.counters["changed_nodes"] = static_cast<double>(changes);
}
BENCHMARK(revisionDiffAndPatch100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
