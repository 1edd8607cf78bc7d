// ULID generation and text conversion rates.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "filesystem/ULID.h"

namespace {

using quillo::ULID;

void BM_ULIDGenerate(benchmark::State& state)
{
    // The new value is passed to DoNotOptimize so that the compiler can't drop the unused result
    // and leave an empty loop.
    for (auto _ : state)
        benchmark::DoNotOptimize(ULID::generate());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ULIDGenerate);

void BM_ULIDEncode(benchmark::State& state)
{
    // Made once before the loop, so the cost of generating it stays out of the encoding rate.
    const ULID id = ULID::generate();
    char text[ULID::textLength];
    for (auto _ : state) {
        // The same buffer is overwritten on each pass. DoNotOptimize exposes the array and
        // ClobberMemory makes the compiler treat memory as read, so the writes can't be removed as
        // dead stores.
        id.encode(text);
        benchmark::DoNotOptimize(text);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ULIDEncode);

void BM_ULIDToString(benchmark::State& state)
{
    const ULID id = ULID::generate();
    for (auto _ : state)
        benchmark::DoNotOptimize(id.toString());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ULIDToString);

void BM_ULIDFromString(benchmark::State& state)
{
    std::vector<std::string> texts;
    // The texts are made ahead so that only parsing is timed. Their count must stay a power of
    // two, in step with the mask below: index 1023 is followed by 1024 & 1023 = 0, which wraps
    // without a division.
    for (int i = 0; i < 1024; ++i)
        texts.push_back(ULID::generate().toString());
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(ULID::fromString(texts[i++ & 1023]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ULIDFromString);

void BM_ULIDFromTrustedString(benchmark::State& state)
{
    std::vector<std::string> texts;
    // Prepared in the same way as for BM_ULIDFromString, so the two rates differ by the parsing
    // call alone.
    for (int i = 0; i < 1024; ++i)
        texts.push_back(ULID::generate().toString());
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(ULID::fromTrustedString(texts[i++ & 1023]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ULIDFromTrustedString);

void BM_ULIDHash(benchmark::State& state)
{
    const ULID id = ULID::generate();
    for (auto _ : state)
        benchmark::DoNotOptimize(id.toHash());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ULIDHash);

} // namespace

BENCHMARK_MAIN();
