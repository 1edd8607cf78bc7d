// Costs of the task runtime: switches, spawning and cross-thread job hand-over.
#include <thread>

#include <benchmark/benchmark.h>

#include "core/runtime/EventLoop.h"
#include "core/runtime/JobQueue.h"
#include "core/runtime/Task.h"

namespace {

using namespace quillo;

// Two tasks yielding to each other; one iteration is one switch.
void taskSwitch(benchmark::State& state)
{
    EventLoop loop;
    bool stop = false;
    auto other = runTask([&] {
        while (!stop)
            yield();
    });
    auto timed = runTask([&] {
        for (auto _ : state)
            yield();
        stop = true;
        loop.exit();
    });
    loop.run();
    state.SetItemsProcessed(state.iterations() * 2);
    state.counters["ns_per_switch"] = benchmark::Counter(static_cast<double>(state.iterations()) * 2,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(taskSwitch);

void spawnAndJoin(benchmark::State& state)
{
    EventLoop loop;
    runTask([&] {
        int counter = 0;
        for (auto _ : state) {
            auto task = runTask([&] { ++counter; });
            task.join();
        }
        benchmark::DoNotOptimize(counter);
        loop.exit();
    });
    loop.run();
}
BENCHMARK(spawnAndJoin);

// A worker thread submits a job that a task on the loop answers.
void jobFromWorkerThread(benchmark::State& state)
{
    EventLoop loop;
    auto queue = createJobQueue<int, int>();
    auto server = runTask([&] { queue->runWorkLoop([](int input) { return input + 1; }); });
    std::thread worker([&] {
        int value = 0;
        for (auto _ : state)
            value = queue.process(value);
        benchmark::DoNotOptimize(value);
        queue->close();
        loop.exit();
    });
    loop.run();
    worker.join();
}
BENCHMARK(jobFromWorkerThread)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
