// Library task scheduler overhead: merging a request into the pending list,
// and running due tasks one after another as activities, against starting
// the same number of bare activities with the same empty body.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/activity/Activity.h"
#include "core/runtime/ManualEvent.h"
#include "core/runtime/Task.h"
#include "librarystorage/registry/LibraryTaskScheduler.h"
#include "tests/support/LoopTest.h"

namespace {

using namespace quillo;
using registry::LibraryTaskKind;
using registry::LibraryTaskScheduler;

std::vector<std::filesystem::path> libraryPaths(std::int64_t count)
{
    std::vector<std::filesystem::path> paths;
    for (std::int64_t i = 0; i < count; ++i)
        paths.emplace_back(fmt::format("/photos/library-{}", i));
    return paths;
}

// One request per call, with every kind pending for each of the libraries.
void BM_ScheduleIntoPendingList(benchmark::State& state)
{
    const auto paths = libraryPaths(state.range(0));
    test::runInLoop([&] {
        LibraryTaskScheduler scheduler([](LibraryTaskKind, const std::filesystem::path&, Activity::Context&, bool) {});
        const auto hour = std::chrono::hours(1);
        std::size_t n = 0;
        for (auto _ : state) {
            const auto kind = static_cast<LibraryTaskKind>(n % 6);
            scheduler.schedule(kind, paths[n / 6 % paths.size()], hour, hour);
            ++n;
        }
        state.counters["pending"] = static_cast<double>(scheduler.pendingTasks().size());
        scheduler.shutdown();
    });
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScheduleIntoPendingList)->Arg(10)->Arg(100)->Arg(1000);

// Due tasks of distinct libraries, each run as an activity by the scheduler.
void BM_RunDueTasks(benchmark::State& state)
{
    const auto paths = libraryPaths(state.range(0));
    test::runInLoop([&] {
        std::int64_t done = 0;
        ManualEvent allDone;
        LibraryTaskScheduler scheduler(
            [&](LibraryTaskKind, const std::filesystem::path&, Activity::Context& context, bool) {
                context.checkpoint();
                if (++done % static_cast<std::int64_t>(paths.size()) == 0)
                    allDone.emit();
            });
        for (auto _ : state) {
            const auto reference = allDone.emitCount();
            for (const auto& path : paths)
                scheduler.schedule(LibraryTaskKind::scan, path, Duration::zero(), Duration::zero());
            allDone.waitFor(durationMax, reference, false);
        }
        scheduler.shutdown();
    });
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RunDueTasks)->Arg(1000)->UseRealTime();

// The reference: the same bodies as bare activities, started and joined one after another.
void BM_BareActivities(benchmark::State& state)
{
    test::runInLoop([&] {
        for (auto _ : state) {
            for (std::int64_t i = 0; i < state.range(0); ++i)
                runActivity([](Activity::Context& context) { context.checkpoint(); })->joinUninterruptible();
        }
    });
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BareActivities)->Arg(1000)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
