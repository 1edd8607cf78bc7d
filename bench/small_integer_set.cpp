// Small integer set: insert, membership, iteration, copy and comparison at
// inline sizes (1 to 8 values), about 1,000 and 100,000 values, and the heap
// memory of sparse sets such as the node sets of a large library.
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/containers/SmallIntegerSet.h"

namespace {

// Heap bytes in use by this program, as the allocator hands them out.
std::atomic<std::int64_t> g_liveBytes{0};

void* allocate(std::size_t size)
{
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p)
        throw std::bad_alloc();
    g_liveBytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    return p;
}

void release(void* p) noexcept
{
    if (p) {
        g_liveBytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
        std::free(p);
    }
}

} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace {

using quillo::SmallIntegerSet;

// n distinct values spread over [0, 16 n), in random order.
std::vector<std::uint64_t> makeValues(std::int64_t n, std::uint64_t seed = 1)
{
    std::mt19937_64 random(seed);
    std::vector<std::uint64_t> values;
    std::vector<bool> used(static_cast<std::size_t>(16 * n));
    while (static_cast<std::int64_t>(values.size()) < n) {
        const std::uint64_t v = random() % used.size();
        if (!used[v]) {
            used[v] = true;
            values.push_back(v);
        }
    }
    return values;
}

SmallIntegerSet makeSet(const std::vector<std::uint64_t>& values)
{
    SmallIntegerSet set;
    for (std::uint64_t v : values)
        set.insert(v);
    return set;
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (std::int64_t n : {1, 4, 8, 1000, 100000})
        b->Arg(n);
}

// Building a fresh set, payload allocation included.
void BM_Insert(benchmark::State& state)
{
    const auto values = makeValues(state.range(0));
    for (auto _ : state) {
        SmallIntegerSet set;
        for (std::uint64_t v : values)
            set.insert(v);
        benchmark::DoNotOptimize(set);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Insert)->Apply(sizes);

// Half of the probes are members, half are not.
void BM_Contains(benchmark::State& state)
{
    const auto values = makeValues(state.range(0));
    const SmallIntegerSet set = makeSet(values);
    std::vector<std::uint64_t> probes;
    for (std::uint64_t v : values) {
        probes.push_back(v);
        probes.push_back(v + 16 * values.size());
    }
    for (auto _ : state)
        for (std::uint64_t p : probes)
            benchmark::DoNotOptimize(set.contains(p));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(probes.size()));
}
BENCHMARK(BM_Contains)->Apply(sizes);

void BM_Iterate(benchmark::State& state)
{
    const SmallIntegerSet set = makeSet(makeValues(state.range(0)));
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (std::uint64_t v : set.byValue())
            sum += v;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Iterate)->Apply(sizes);

// A copy shares the payload: one pointer copy and one count change.
void BM_Copy(benchmark::State& state)
{
    const SmallIntegerSet set = makeSet(makeValues(state.range(0)));
    for (auto _ : state) {
        SmallIntegerSet copy = set;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_Copy)->Apply(sizes);

// The first write to a shared copy duplicates the payload.
void BM_CopyThenWrite(benchmark::State& state)
{
    const auto values = makeValues(state.range(0));
    const SmallIntegerSet set = makeSet(values);
    for (auto _ : state) {
        SmallIntegerSet copy = set;
        copy.remove(values.front());
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyThenWrite)->Apply(sizes);

// Equal values in two separate payloads: the comparison reads everything.
void BM_CompareEqual(benchmark::State& state)
{
    const auto values = makeValues(state.range(0));
    const SmallIntegerSet a = makeSet(values);
    const SmallIntegerSet b = a.dup();
    for (auto _ : state)
        benchmark::DoNotOptimize(a == b);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CompareEqual)->Apply(sizes);

void BM_Hash(benchmark::State& state)
{
    const SmallIntegerSet set = makeSet(makeValues(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(set.toHash());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Hash)->Apply(sizes);

// Heap bytes (usable sizes of the live allocations) of sets of 100 values
// spread over slot indices up to 1,000,000: "bytes_per_set" for one set,
// "MB_for_10000_sets" for ten thousand of them.
void BM_MemorySparse100(benchmark::State& state)
{
    std::mt19937_64 random(7);
    auto fill = [&](SmallIntegerSet& set) {
        for (int i = 0; i < 100; ++i)
            set.insert(random() % 1'000'000);
    };
    double oneSet = 0;
    double manySets = 0;
    for (auto _ : state) {
        auto before = g_liveBytes.load();
        {
            SmallIntegerSet set;
            fill(set);
            oneSet = static_cast<double>(g_liveBytes.load() - before);
        }
        before = g_liveBytes.load();
        std::vector<SmallIntegerSet> sets(10'000);
        for (auto& set : sets)
            fill(set);
        manySets = static_cast<double>(g_liveBytes.load() - before);
    }
    state.counters["bytes_per_set"] = oneSet;
    state.counters["MB_for_10000_sets"] = manySets / (1024.0 * 1024.0);
}
BENCHMARK(BM_MemorySparse100)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
