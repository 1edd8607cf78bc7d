// Merging two scripts of a list of node IDs that insert at one place: both
// scripts inserting N items of their own there (of separate ID ranges, of
// interleaved ones, and of interleaved ones in no order), both inserting
// the same N items, one inserting N items and the other one, and one
// script alone inserting N, for N of 1,000, 100,000 and 1,000,000, halfway
// through a base of 1,000 items. Each figure is the min, median and max of
// the repetitions.
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/support/Figures.h"
#include "librarybase/revision/ListPatch.h"

namespace {

using namespace quillo;

constexpr int baseCount = 1000;

NodeID idOf(std::int64_t n) { return NodeID::fromString(fmt::format("1{:025d}", n)); }

std::vector<NodeID> ids(std::int64_t first, std::int64_t count, std::int64_t step = 1)
{
    std::vector<NodeID> items;
    items.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i)
        items.push_back(idOf(first + i * step));
    return items;
}

// Inserts the items halfway through the base, else matches the base.
ChangeList<NodeID> insertingScript(std::vector<NodeID> items)
{
    ChangeList<NodeID> script{Change<NodeID>::match(std::int64_t{baseCount / 2})};
    if (!items.empty())
        script.push_back(Change<NodeID>::insert(std::move(items)));
    script.push_back(Change<NodeID>::match(std::int64_t{baseCount - baseCount / 2}));
    return script;
}

void mergeInsertions(benchmark::State& state, std::vector<NodeID> first, std::vector<NodeID> second,
                     std::size_t expectedSize)
{
    const std::vector<NodeID> base = ids(0, baseCount);
    const ChangeList<NodeID> scripts[] = {insertingScript(std::move(first)), insertingScript(std::move(second))};
    for (auto _ : state) {
        const std::vector<NodeID> merged = mergeLists<NodeID>(base, scripts);
        if (merged.size() != expectedSize)
            state.SkipWithError("unexpected merged size");
        benchmark::DoNotOptimize(merged);
    }
    state.counters["inserted"] = static_cast<double>(expectedSize - baseCount);
}

// Each script inserts N items of its own at one place.
void BM_MergeBothInsertingTheirOwn(benchmark::State& state)
{
    const std::int64_t n = state.range(0);
    mergeInsertions(state, ids(10'000'000, n), ids(20'000'000, n), static_cast<std::size_t>(baseCount + 2 * n));
}

// The same with IDs that interleave, as two devices making nodes at once do.
void BM_MergeBothInsertingTheirOwnInterleaved(benchmark::State& state)
{
    const std::int64_t n = state.range(0);
    mergeInsertions(state, ids(10'000'000, n, 2), ids(10'000'001, n, 2), static_cast<std::size_t>(baseCount + 2 * n));
}

// Interleaved IDs in no order: the set of one side's items.
void BM_MergeBothInsertingTheirOwnUnordered(benchmark::State& state)
{
    const std::int64_t n = state.range(0);
    std::vector<NodeID> first = ids(10'000'000, n, 2);
    std::vector<NodeID> second = ids(10'000'001, n, 2);
    std::mt19937 random(79);
    std::shuffle(first.begin(), first.end(), random);
    std::shuffle(second.begin(), second.end(), random);
    mergeInsertions(state, std::move(first), std::move(second), static_cast<std::size_t>(baseCount + 2 * n));
}

// Both scripts insert the same N items at one place: they come once.
void BM_MergeBothInsertingTheSame(benchmark::State& state)
{
    const std::int64_t n = state.range(0);
    mergeInsertions(state, ids(10'000'000, n), ids(10'000'000, n), static_cast<std::size_t>(baseCount + n));
}

// One script inserts N items, the other one item, at one place.
void BM_MergeManyAgainstOne(benchmark::State& state)
{
    const std::int64_t n = state.range(0);
    mergeInsertions(state, ids(10'000'000, n), ids(20'000'000, 1), static_cast<std::size_t>(baseCount + n + 1));
}

// One script inserts N items; the other changes nothing.
void BM_MergeOneInserting(benchmark::State& state)
{
    const std::int64_t n = state.range(0);
    mergeInsertions(state, ids(10'000'000, n), {}, static_cast<std::size_t>(baseCount + n));
}

void sizes(benchmark::internal::Benchmark* b)
{
    b->Arg(1000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond)->Repetitions(7)->Apply(bench::reportSpread);
}

BENCHMARK(BM_MergeBothInsertingTheirOwn)->Apply(sizes);
BENCHMARK(BM_MergeBothInsertingTheirOwnInterleaved)->Apply(sizes);
BENCHMARK(BM_MergeBothInsertingTheirOwnUnordered)->Apply(sizes);
BENCHMARK(BM_MergeBothInsertingTheSame)->Apply(sizes);
BENCHMARK(BM_MergeManyAgainstOne)->Apply(sizes);
BENCHMARK(BM_MergeOneInserting)->Apply(sizes);

} // namespace

BENCHMARK_MAIN();
