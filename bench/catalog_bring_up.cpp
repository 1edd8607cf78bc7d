// Bringing a catalog that lags its HEAD up to HEAD, as a load does: a
// library of QUILLO_BENCH_FILES files (100,000 by default, 500 per event)
// whose HEAD holds 100 files more, half of them on disk at their places.
// Each iteration takes the library back to the earlier revision (not timed),
// then brings it up to HEAD beside a stall watch: the longest event-loop
// stall and the time of the bring-up, min, median and max over the runs.
//
// With QUILLO_BENCH_STALL_STACKS=MS the loop thread's stack is sampled while
// the loop is held longer than MS, and where it was is listed.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/support/EventLibrary.h"
#include "bench/support/Figures.h"
#include "bench/support/FileCount.h"
#include "bench/support/LoopStall.h"
#include "bench/support/ScratchFolder.h"
#include "bench/support/StallStacks.h"
#include "librarybase/rules/BuiltinNodes.h"
#include "librarybase/rules/NodeQueries.h"
#include "librarybase/store/Library.h"
#include "librarystorage/registry/CatalogHeadAgreement.h"
#include "librarystorage/revisions/FolderLibraryRevStorage.h"
#include "tests/support/LoopTest.h"

namespace {

using namespace quillo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int filesPerEvent = 500;
constexpr int broughtFiles = 100;

int fileCount() { return bench::benchFileCount(filesPerEvent, 100'000); }

void BM_BringLaggingCatalogToHead(benchmark::State& state)
{
    const bench::ScratchFolder scratch("bring-up");
    const fs::path folder = scratch.path() / "lib";
    bench::Figures figures;
    test::runInLoop([&] {
        auto library = bench::makeEventLibrary(fileCount() / filesPerEvent, filesPerEvent);
        createMissingBuiltinNodes(*library, nullptr);
        library->rootNode().loadURL(urlNode(folder));
        auto revisions = openRevStorage(folder / ".revs");
        const RevisionID lagged = revisions->storeNewHeadRevision(*library).info.hash;
        Node<EventNodeData> first;
        library->rootNode().events().get().forEach([&](Node<EventNodeData> event) {
            if (!first)
                first = event;
        });
        fs::create_directories(folder / "2020" / "E0000");
        for (int i = 0; i < broughtFiles; ++i) {
            FileNodeData data;
            data.path = NodePath(Text(fmt::format("NEW_{:04d}.jpg", i)));
            data.checksum[0] = 2;
            first.files().add(library->create(std::move(data)));
            if (i % 2 == 0)
                std::ofstream(folder / "2020" / "E0000" / fmt::format("NEW_{:04d}.jpg", i)) << i;
        }
        const RevisionID head = revisions->storeNewHeadRevision(*library).info.hash;
        std::optional<bench::StallStacks> stacks;
        bench::startStallStacksIfAsked(stacks);
        for (auto _ : state) {
            revisions->resetHead(lagged);
            registry::bringCatalogToHead(*library, *revisions, {registry::CatalogHeadState::behindHead, head});
            revisions->resetHead(head);
            bench::StallWatch watch([&](Clock::time_point, double) {
                if (stacks)
                    stacks->turned();
            });
            const auto begun = Clock::now();
            registry::bringCatalogToHead(*library, *revisions, {registry::CatalogHeadState::behindHead, lagged});
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begun).count();
            watch.stop();
            state.SetIterationTime(ms / 1000);
            figures.add("bringUpMs", ms);
            figures.add("longestStallMs", watch.longestMs());
        }
        stacks.reset();
        std::size_t missing = 0;
        for (const auto file : allFiles(*library))
            missing += file.localFlags().missing() ? 1 : 0;
        state.counters["filesMarkedMissing"] = static_cast<double>(missing);
        shutdownDriveWatcher();
    });
    figures.report(state);
    state.counters["files"] = fileCount();
}
BENCHMARK(BM_BringLaggingCatalogToHead)->Unit(benchmark::kMillisecond)->Iterations(9)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
