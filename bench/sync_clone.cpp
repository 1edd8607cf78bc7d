// Pull synchronisation in one process, the source's peer API answered from
// its revision store (no network): the catalog part of a clone of a library
// of 10,000, 30,000 and 100,000 files (time per stage, and of the save that
// ends a clone), with the new instance storing nothing or, as a clone after
// an invitation sets it up, every container; and the pull of one caption
// edit (bytes of the diff as BSON, time, longest event-loop stall).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/support/LoopStall.h"
#include "bench/support/ScratchFolder.h"
#include "librarybase/revision/RevisionWire.h"
#include "librarystorage/sync/SynchronizeFrom.h"
#include "tests/librarystorage/sync/SyncWorld.h"
#include "tests/support/LoopTest.h"

namespace {

using namespace quillo;
using sync::world::LibraryInstance;
using sync::world::SourcePeer;
using sync::SyncProgress;
using sync::SyncProgressCallback;
using sync::SyncStage;

// At most 256, because makeSource puts a file's place in its event into one checksum byte. File
// counts should be multiples of it, since the division into events drops the remainder: 10,000
// files make 200 events.
constexpr int filesPerEvent = 50;

// Events of 50 files, the source's own instance and the target's.
std::unique_ptr<Library> makeSource(int fileCount, const NodeID& sourceInstance, const NodeID& targetInstance)
{
    auto library = std::make_unique<Library>();
    RootNodeData rootData;
    rootData.name = Text("Bench");
    library->initializeRootNode(std::move(rootData));
    const auto root = library->rootNode();
    root.shoeBox(library->create(ShoeBoxNodeData()));
    for (int e = 0; e < fileCount / filesPerEvent; ++e) {
        EventNodeData event;
        event.caption = Text(fmt::format("Event {}", e));
        event.localPath = NodePath(Text(fmt::format("2020/{:06}", e)));
        for (int f = 0; f < filesPerEvent; ++f) {
            FileNodeData file;
            file.path = NodePath(Text(fmt::format("IMG_{:04}.JPG", f)));
            // The place in the event and the low 16 bits of the event number make each checksum
            // distinct for up to 65,536 events; the largest run has 2,000. File 7 of event 300
            // gets 7, 44, 1.
            file.checksum[0] = static_cast<std::uint8_t>(f);
            file.checksum[1] = static_cast<std::uint8_t>(e);
            file.checksum[2] = static_cast<std::uint8_t>(e >> 8);
            event.files.add(library->create(std::move(file)));
        }
        root.events().add(library->create(std::move(event)));
    }
    // Only the source's instance becomes the root's own. The target's is merely added, under the
    // ID that emptyTarget uses later, so the pulling side is already known to the library.
    root.instance(addNewInstance(*library, sync::world::deviceNumber(1), sourceInstance));
    addNewInstance(*library, sync::world::deviceNumber(2), targetInstance);
    return library;
}

// The member order matters: both IDs must exist before makeSource uses them to build the source,
// and the peer is made from the finished source.
struct BenchPair {
    BenchPair(const std::filesystem::path& base, int fileCount)
        : sourceID(NodeID::generate()),
          targetID(NodeID::generate()),
          source(base / "A", makeSource(fileCount, sourceID, targetID)),
          peer(source)
    {
        // Stores the generated library as a revision, so that there is a head to pull before any
        // target asks.
        source.commit();
    }

    // Each target gets the same instance ID, the one makeSource registered, so targets made from
    // one pair differ only in their folder and what they have pulled.
    std::unique_ptr<LibraryInstance> emptyTarget(const std::filesystem::path& folder)
    {
        return std::make_unique<LibraryInstance>(folder, sync::world::emptyInstanceOf(source.libraryID(), targetID));
    }

    // Returns the revision taken in. The benchmarks check it, as a zero ID or one other than the
    // new commit means that the timing measured no real pull.
    RevisionID pull(LibraryInstance& target, const SyncProgressCallback& progress,
        const std::function<void()>& onSynchronized = {})
    {
        return sync::synchronizeFrom(
            *target.storage, *target.revisions, peer.getter(), sourceID, false, progress, {}, onSynchronized);
    }

    NodeID sourceID;
    NodeID targetID;
    LibraryInstance source;
    SourcePeer peer;
};

// Returning true lets the synchronisation go on; this one is for pulls whose stages are not timed.
const SyncProgressCallback goOn = [](const SyncProgress&) { return true; };

// One source is built per file count and setting, outside the timed loop, and each iteration
// clones it into a new empty target. The stage times are gathered by name across the iterations
// and become counters at the end.
void BM_CloneCatalog(benchmark::State& state)
{
    const bench::ScratchFolder temp("sync-clone");
    std::map<std::string, std::vector<double>> stageSeconds;
    int runs = 0;
    const bool storeEverything = state.range(1) != 0;
    test::runInLoop([&] {
        BenchPair pair(temp.path(), static_cast<int>(state.range(0)));
        for (auto _ : state) {
            // The run number gives each clone its own folder, so none finds the files of an
            // earlier one.
            auto target = pair.emptyTarget(temp.path() / fmt::format("B{}", runs++));
            // Time from entering a stage to the next stage's first report, by the stage's number and
            // place (the library structure stage comes twice).
            auto stageStart = std::chrono::steady_clock::now();
            int entered = 0;
            SyncStage stage = SyncStage::revisions;
            // Files the time since stageStart under the open stage and restarts the clock. The key
            // holds the place as well as the stage's number, so a stage numbered 1 that is entered
            // at places 1 and 3 gives stage1_1 and stage3_1 instead of one mixed series.
            const auto close = [&] {
                const auto now = std::chrono::steady_clock::now();
                stageSeconds[fmt::format("stage{}_{}", entered, static_cast<int>(stage))].push_back(
                    std::chrono::duration<double>(now - stageStart).count());
                stageStart = now;
            };
            const SyncProgressCallback timed = [&](const SyncProgress& progress) {
                // Only a change of stage closes the previous one; further reports of the same
                // stage leave the clock running. Place 0 is open from before the pull, so the time
                // up to the first report counts too.
                if (progress.stage != stage) {
                    close();
                    stage = progress.stage;
                    ++entered;
                }
                return true;
            };
            // As the clone after an invitation sets the new instance up: it keeps every container.
            const auto setUp = [&] {
                // The limit is set on the target's own instance, which is reached through the
                // library root. The save runs with either setting, and its time counts towards the
                // stage open at that moment.
                if (storeEverything)
                    target->library().rootNode().instance().syncLimitMode(SyncLimitMode::none);
                target->storage->save();
            };
            if (pair.pull(*target, timed, setUp).isZero())
                state.SkipWithError("nothing was taken in");
            // No later report ends the last stage, so it is closed here. That also restarts the
            // clock, which makes finalSave cover the save alone.
            close();
            target->storage->save();
            const auto saved = std::chrono::steady_clock::now();
            stageSeconds["finalSave"].push_back(std::chrono::duration<double>(saved - stageStart).count());
            state.PauseTiming();
            // The target is destroyed while the timing is paused, to keep its teardown out of the
            // iteration's time.
            target.reset();
            state.ResumeTiming();
        }
        shutdownDriveWatcher();
    });
    // Milliseconds per stage over the runs: least, median, most.
    for (auto& [name, seconds] : stageSeconds) {
        std::sort(seconds.begin(), seconds.end());
        state.counters[name + "_min_ms"] = seconds.front() * 1000;
        // With three iterations index 1 is the true median; with an even number of them it would
        // be the upper of the two middle values.
        state.counters[name + "_med_ms"] = seconds[seconds.size() / 2] * 1000;
        state.counters[name + "_max_ms"] = seconds.back() * 1000;
    }
    state.counters["files"] = static_cast<double>(state.range(0));
}
// Runs each file count with both settings, six cases in all. The iterations are fixed at three
// because each one is a whole clone.
BENCHMARK(BM_CloneCatalog)
    ->ArgsProduct({{10'000, 30'000, 100'000}, {0, 1}})
    ->ArgNames({"files", "storedHere"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The target first clones the source outside the timed loop, so an iteration measures only the
// pull of one new revision. The edits pile up in the same pair of libraries.
void BM_PullOneCaptionEdit(benchmark::State& state)
{
    const bench::ScratchFolder temp("sync-edit");
    double diffBytes = 0;
    double longestStallMs = 0;
    test::runInLoop([&] {
        BenchPair pair(temp.path(), static_cast<int>(state.range(0)));
        auto target = pair.emptyTarget(temp.path() / "B");
        pair.pull(*target, goOn);
        int edit = 0;
        for (auto _ : state) {
            state.PauseTiming();
            const RevisionID before = pair.source.revisions->head();
            Node<EventNodeData> first;
            // forEach visits all events; the empty node marks that none has been taken yet, so the
            // first one visited is kept.
            pair.source.library().rootNode().events().get().forEach([&](Node<EventNodeData> event) {
                if (!first)
                    first = event;
            });
            // The counter makes each caption differ from the last, so each commit holds a real
            // change.
            first.caption(Text(fmt::format("Edited {}", ++edit)));
            const RevisionID after = pair.source.commit();
            // The diff is computed here only for its size, with the timing paused. The counter
            // reports the last edit's value, not a sum.
            diffBytes
                = static_cast<double>(revisionDiffToBson(pair.source.revisions->diffRevisions(before, after)).size());
            // The watch starts after the edit, commit and diff, so that their work on the loop is
            // not taken for a stall of the pull.
            bench::StallWatch watch;
            state.ResumeTiming();
            if (pair.pull(*target, goOn) != after)
                state.SkipWithError("the edit was not taken in");
            state.PauseTiming();
            watch.stop();
            // The worst stall over all iterations is kept, not an average.
            longestStallMs = std::max(longestStallMs, watch.longestMs());
            state.ResumeTiming();
        }
        target.reset();
        shutdownDriveWatcher();
    });
    state.counters["diffBytes"] = diffBytes;
    state.counters["longestStallMs"] = longestStallMs;
    state.counters["files"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_PullOneCaptionEdit)->Arg(10'000)->Arg(100'000)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
