// Combining diffs on crafted input against its linear twins: a list script
// of one-item runs that all join against as many that join nothing (and
// against one run of the same items), and one node diff of many fields
// against as many nodes of one field each. The crafted form should take no
// more than twice its twin of the same size.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "librarybase/revision/ListPatch.h"
#include "librarybase/revision/RevisionPatch.h"

namespace {

using namespace quillo;

constexpr int itemCount = 5000;

NodeID idOf(int n) { return NodeID::fromString(fmt::format("1{:025d}", n)); }

std::vector<Text> itemTexts()
{
    std::vector<Text> items;
    for (int i = 0; i < itemCount; ++i)
        items.emplace_back(fmt::format("item{}", i));
    return items;
}

// The first script then a match of all it produced.
void combineScripts(benchmark::State& state, const ChangeList<Text>& first, std::size_t expectedRuns)
{
    const ChangeList<Text> second{Change<Text>::match(std::int64_t{itemCount})};
    for (auto _ : state) {
        const ChangeList<Text> combined = combineChangeLists(first, second);
        if (combined.size() != expectedRuns)
            state.SkipWithError("unexpected runs");
        benchmark::DoNotOptimize(combined);
    }
    state.counters["items"] = itemCount;
}

// Every item a match run of its own: each joins the run before it.
void combineOneItemRuns(benchmark::State& state)
{
    ChangeList<Text> script;
    for (const Text& item : itemTexts())
        script.push_back(Change<Text>::match(std::vector<Text>{item}));
    combineScripts(state, script, 1);
}
BENCHMARK(combineOneItemRuns)->Unit(benchmark::kMicrosecond);

// The twin of the same size: one-item runs, match and insert in turn, join nothing.
void combineOneItemRunsOfAlternateKinds(benchmark::State& state)
{
    ChangeList<Text> script;
    for (const Text& item : itemTexts()) {
        const ChangeKind kind = script.size() % 2 ? ChangeKind::insert : ChangeKind::match;
        script.push_back(Change<Text>::withItems(kind, std::vector<Text>(1, item)));
    }
    combineScripts(state, script, itemCount);
}
BENCHMARK(combineOneItemRunsOfAlternateKinds)->Unit(benchmark::kMicrosecond);

// The same items in one run.
void combineOneRun(benchmark::State& state) { combineScripts(state, {Change<Text>::match(itemTexts())}, 1); }
BENCHMARK(combineOneRun)->Unit(benchmark::kMicrosecond);

NodeDiff nodeDiff(int id, int firstField, int fieldCount)
{
    NodeDiff diff;
    diff.type = Text("item");
    diff.version_ = 2;
    diff.id = idOf(id);
    for (int f = firstField; f < firstField + fieldCount; ++f) {
        NodeDiffField field;
        field.name = Text(fmt::format("field{}", f));
        field.value = ValueDiff(SerializedValue(std::int64_t{f}));
        diff.fields.push_back(std::move(field));
    }
    return diff;
}

RevisionDiff revisionDiff(std::vector<ChangedNode> nodes, std::uint8_t hash, std::uint8_t base)
{
    RevisionDiff diff;
    diff.info.hash.bytes.fill(hash);
    diff.baseRevision.bytes.fill(base);
    diff.nodes = std::move(nodes);
    return diff;
}

void combineChain(benchmark::State& state, const std::vector<ChangedNode>& nodes)
{
    const RevisionDiff first = revisionDiff(nodes, 1, 0);
    const RevisionDiff second = revisionDiff(nodes, 2, 1);
    for (auto _ : state) {
        const RevisionDiff combined = combineDiffs(first, second);
        benchmark::DoNotOptimize(combined);
    }
    state.counters["fields"] = itemCount;
}

// One node whose diff changes every field, in both links of the chain.
void combineOneNodeOfManyFields(benchmark::State& state) { combineChain(state, {ChangedNode(nodeDiff(1, 0, itemCount))}); }
BENCHMARK(combineOneNodeOfManyFields)->Unit(benchmark::kMillisecond);

void combineManyNodesOfOneField(benchmark::State& state)
{
    std::vector<ChangedNode> nodes;
    for (int i = 0; i < itemCount; ++i)
        nodes.emplace_back(nodeDiff(i + 1, i, 1));
    combineChain(state, nodes);
}
BENCHMARK(combineManyNodesOfOneField)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
