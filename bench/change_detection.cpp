// Change detection: a rescan of an unchanged library of 100,000 files in
// 2,000 event folders (catalog in memory, sizes and times known, warm disk
// cache, every event folder with its catalog file) against `find` listing the same folder with sizes and times, and
// the longest stall of the event loop during the rescan, in wall-clock time and in the loop thread's own
// processor time.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unordered_map>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/drives/DriveList.h"
#include "bench/support/EventLibrary.h"
#include "bench/support/LoopStall.h"
#include "bench/support/ScratchFolder.h"
#include "core/runtime/Task.h"
#include "librarybase/search/DuplicateDetector.h"
#include "librarybase/store/Library.h"
#include "librarystorage/changes/ChangeDetector.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "tests/support/LoopTest.h"

namespace {

using namespace quillo;
namespace fs = std::filesystem;

constexpr int eventCount = 2'000;
constexpr int filesPerEvent = 50;

class StatStates : public KnownFileStates {
public:
    std::optional<KnownFileState> stateOf(Node<FileNodeData> file) const override
    {
        auto it = states.find(file.runtimeID().toHash());
        return it == states.end() ? std::nullopt : std::optional(it->second);
    }
    std::unordered_map<std::size_t, KnownFileState> states;
};

const fs::path& libraryFolder()
{
    static const bench::ScratchFolder scratch("changes");
    static const fs::path folder = [] {
        const fs::path& made = scratch.path();
        for (int e = 0; e < eventCount; ++e) {
            const fs::path event = made / fmt::format("2020/E{:04d}", e);
            fs::create_directories(event);
            for (int f = 0; f < filesPerEvent; ++f)
                std::ofstream(event / fmt::format("IMG_{:04d}.jpg", f)) << e << ' ' << f;
        }
        return made;
    }();
    return folder;
}

// The loop thread between two turns of a task that yields in a loop: its
// own processor time (with the system's share and the page faults of the
// longest such gap), and how often it waited for the system (voluntary
// switches) in the longest wall-clock gap. A long wall-clock gap with little
// processor time and no waiting is other programs' load, not the loop's.
class LoopThreadWatch {
public:
    struct Gap {
        double cpuMs = 0;
        double systemMs = 0;
        long faults = 0;
    };

    LoopThreadWatch()
        : m_watcher(runTask([this] {
              Sample previous = sample();
              while (!m_stopped) {
                  yield();
                  const Sample now = sample();
                  if (now.cpuMs - previous.cpuMs > m_longestCpu.cpuMs)
                      m_longestCpu = {now.cpuMs - previous.cpuMs, now.systemMs - previous.systemMs,
                                      now.faults - previous.faults};
                  if (now.wallMs - previous.wallMs > m_longestWallMs) {
                      m_longestWallMs = now.wallMs - previous.wallMs;
                      m_waitsInLongest = now.voluntary - previous.voluntary;
                  }
                  previous = now;
              }
          }))
    {
    }
    ~LoopThreadWatch() { stop(); }
    const Gap& longestCpu() const { return m_longestCpu; }
    long waitsInLongest() const { return m_waitsInLongest; }
    void reset()
    {
        m_longestCpu = {};
        m_longestWallMs = 0;
        m_waitsInLongest = 0;
    }
    void stop()
    {
        if (!m_stopped) {
            m_stopped = true;
            m_watcher.join();
        }
    }

private:
    struct Sample {
        double wallMs;
        double cpuMs;
        double systemMs;
        long voluntary;
        long faults;
    };
    static double ms(const timespec& time)
    {
        return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_nsec) / 1e6;
    }
    static double ms(const timeval& time)
    {
        return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_usec) / 1e3;
    }
    static Sample sample()
    {
        timespec wall{};
        timespec cpu{};
        ::clock_gettime(CLOCK_MONOTONIC, &wall);
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        rusage usage{};
        ::getrusage(RUSAGE_THREAD, &usage);
        return {ms(wall), ms(cpu), ms(usage.ru_stime), usage.ru_nvcsw, usage.ru_minflt + usage.ru_majflt};
    }

    bool m_stopped = false;
    Gap m_longestCpu;
    double m_longestWallMs = 0;
    long m_waitsInLongest = 0;
    Task m_watcher;
};

void BM_RescanUnchangedLibrary(benchmark::State& state)
{
    const fs::path base = libraryFolder();
    double longest = 0;
    LoopThreadWatch::Gap longestCpu;
    long waits = 0;
    std::size_t entries = 0;
    test::runInLoop([&] {
        // The catalog is written by one storage and loaded by another, so
        // every event folder holds its catalog file.
        {
            auto made = bench::makeEventLibrary(eventCount, filesPerEvent);
            BramoLibraryStorageFolder writer(urlNode(base));
            writer.assignLibrary(std::move(made));
            writer.dispose(false);
        }
        BramoLibraryStorageFolder storage(urlNode(base));
        Library& library = storage.load();
        StatStates states;
        library.rootNode().events().get().forEach([&](Node<EventNodeData> event) {
            event.files().get().forEach([&](Node<FileNodeData> file) {
                struct stat info {};
                ::stat(file.url().toNativePath().c_str(), &info);
                states.states[file.runtimeID().toHash()] = {
                    static_cast<std::uint64_t>(info.st_size),
                    info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec};
            });
        });
        ChangeDetector detector(library, urlNode(base), states, storage.duplicateDetector());

        bench::StallWatch watch;
        LoopThreadWatch threadWatch;
        // A first scan warms the disk cache and the URL tree.
        detector.markFolderForScan(urlNode(base));
        detector.scanOutstandingURLs();
        watch.reset();
        threadWatch.reset();
        for (auto _ : state) {
            detector.markFolderForScan(urlNode(base));
            detector.scanOutstandingURLs();
        }
        detector.peekChanges([&](const auto& held) { entries = held.size(); });
        watch.stop();
        threadWatch.stop();
        longest = watch.longestMs();
        longestCpu = threadWatch.longestCpu();
        waits = threadWatch.waitsInLongest();
        storage.dispose(true);
        shutdownDriveWatcher();
    });
    state.counters["files"] = eventCount * filesPerEvent;
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["longestStallMs"] = longest;
    state.counters["longestStallCpuMs"] = longestCpu.cpuMs;
    state.counters["ofWhichSystemMs"] = longestCpu.systemMs;
    state.counters["faultsInIt"] = static_cast<double>(longestCpu.faults);
    state.counters["waitsInLongestStall"] = static_cast<double>(waits);
}
BENCHMARK(BM_RescanUnchangedLibrary)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

// The peer: find listing every entry with its size and time.
void BM_FindPeer(benchmark::State& state)
{
    const std::string command = fmt::format("find '{}' -printf '%s %T@\\n' >/dev/null", libraryFolder().string());
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("find failed");
}
BENCHMARK(BM_FindPeer)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
