// Node ids crafted to collide under the former fixed ULID mix against
// ordinary ids: a catalog of 20,000 files read into an empty store, and the
// revision maps' index of the same ids. The crafted runs should stay within
// a small factor of the ordinary ones.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "librarybase/deserialize/CatalogReader.h"
#include "librarybase/revision/NodeIDMap.h"
#include "librarybase/store/Library.h"
#include "tests/librarybase/support/CatalogOfFiles.h"
#include "tests/support/CollidingIDs.h"

namespace {

using namespace quillo;

constexpr std::size_t fileCount = 20'000;

// Argument 0: ordinary ids; 1: crafted ones.
std::vector<ULID> idsFor(const benchmark::State& state)
{
    if (state.range(0) == 1)
        return test::idsCollidingUnderFixedMix(fileCount);
    std::vector<ULID> ids(fileCount);
    std::generate(ids.begin(), ids.end(), [] { return ULID::generate(); });
    return ids;
}

void BM_LoadCatalog(benchmark::State& state)
{
    const std::string text = test::catalogOfFiles(idsFor(state));
    std::size_t nodes = 0;
    for (auto _ : state) {
        Library library;
        deserializeNodeGraphFromSDLang<RootNodeData>(text, "library.quillo", library);
        nodes = library.idMap().size();
        state.PauseTiming();
        library.purge();
        state.ResumeTiming();
    }
    state.SetLabel(state.range(0) == 1 ? "crafted ids" : "ordinary ids");
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["catalogMB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_LoadCatalog)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

void BM_IndexIDs(benchmark::State& state)
{
    const std::vector<ULID> ids = idsFor(state);
    for (auto _ : state) {
        NodeIDMap<std::size_t> index;
        for (std::size_t i = 0; i < ids.size(); ++i)
            index.emplace(NodeID(ids[i]), i);
        benchmark::DoNotOptimize(index.size());
    }
    state.SetLabel(state.range(0) == 1 ? "crafted ids" : "ordinary ids");
    state.SetItemsProcessed(static_cast<std::int64_t>(ids.size()) * state.iterations());
}
BENCHMARK(BM_IndexIDs)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(1);

} // namespace

BENCHMARK_MAIN();
