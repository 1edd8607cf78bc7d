// First start of the device identity (host id, RSA 3072 key, certificate):
// its time, and the longest wait the event loop's other tasks saw meanwhile.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/support/LoopStall.h"

#include "core/log/Log.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/Task.h"
#include "core/runtime/WorkerPool.h"
#include "librarybase/pairing/PairingStore.h"

namespace {

using namespace quillo;

void BM_FirstStartIdentity(benchmark::State& state)
{
    setLogLevel(LogLevel::warn);
    auto folder = std::filesystem::temp_directory_path() / ("quillo-bench-identity-" + std::to_string(::getpid()));
    double longestStall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
        longestStall = std::max(longestStall, bench::longestStallMs([&] {
            PairingStore store(folder, DeviceType::server, {DeviceFeature::sync});
            benchmark::DoNotOptimize(store.keyHash());
        }));
    }
    std::filesystem::remove_all(folder);
    state.counters["longestStallMs"] = longestStall;
}
BENCHMARK(BM_FirstStartIdentity)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The same without the watcher (which keeps a processor busy): the figure to
// set against "openssl genpkey" as whole processes.
void BM_FirstStartIdentityAlone(benchmark::State& state)
{
    setLogLevel(LogLevel::warn);
    auto folder = std::filesystem::temp_directory_path() / ("quillo-bench-identity-" + std::to_string(::getpid()));
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
        EventLoop loop;
        runTask([&] {
            PairingStore store(folder, DeviceType::server, {DeviceFeature::sync});
            benchmark::DoNotOptimize(store.keyHash());
            loop.exit();
        });
        loop.run();
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_FirstStartIdentityAlone)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The same watcher while a worker thread spins for a second: the gaps this
// machine's scheduler alone causes, for comparison.
void BM_StallBaseline(benchmark::State& state)
{
    double longestStall = 0;
    for (auto _ : state) {
        longestStall = std::max(longestStall, bench::longestStallMs([] {
            runInWorker([] {
                auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
                while (std::chrono::steady_clock::now() < end) {
                }
            });
        }));
    }
    state.counters["longestStallMs"] = longestStall;
}
BENCHMARK(BM_StallBaseline)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
