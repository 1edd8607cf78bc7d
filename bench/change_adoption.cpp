// Change detection while another program copies: `cp` of 1,000 JPEGs into
// an event folder of a loaded library (200 event folders with catalog
// files, 10,000 files), timed until the last copy is adopted into the
// catalog; `cp` of the same files into a plain folder in the same run; and
// the longest stall of the event loop while the copies are regulated.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/drives/DriveList.h"
#include "bench/support/EventLibrary.h"
#include "bench/support/LoopStall.h"
#include "bench/support/ScratchFolder.h"
#include "cache/globalcache/GlobalCache.h"
#include "cache/imagecache/ImageCache.h"
#include "core/runtime/Task.h"
#include "core/runtime/WorkerPool.h"
#include "imageio/jpeg/JPEGEncoder.h"
#include "librarybase/rules/BuiltinNodes.h"
#include "librarybase/store/Library.h"
#include "librarystorage/changes/ChangeRegulator.h"
#include "librarystorage/changes/FolderRegulation.h"
#include "librarystorage/import/ImportTransfers.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "tests/support/LoopTest.h"

namespace {

using namespace quillo;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int eventCount = 200;
constexpr int filesPerEvent = 50;
// BM_CopyIntoLibraryUntilAdopted waits for filesPerEvent + copiedFiles = 1,050 files in its event,
// so both numbers must match what is really on disk.
constexpr int copiedFiles = 1'000;

// The work folder: "source" with the JPEGs to copy, "library" with the
// library's folders, "peer" for the plain copies.
const fs::path& workFolder()
{
    // Declared before the folder because the lambda below uses it. Being static, it serves both
    // benchmarks and lasts until the program ends.
    static const bench::ScratchFolder scratch("adoption");
    static const fs::path folder = [] {
        const fs::path& made = scratch.path();
        fs::create_directories(made / "source");
        for (int i = 0; i < copiedFiles; ++i) {
            const auto bytes = encodeJPEG(
                160, 120, 3,
                [&](int y, std::span<std::uint8_t> row) {
                    // A row holds 160 * 3 = 480 bytes. In file 1, byte 10 of row 2 is 70 + 6 + 31
                    // = 107. The index shifts the whole pattern, so neighbouring files differ.
                    for (std::size_t x = 0; x < row.size(); ++x)
                        row[x] = static_cast<std::uint8_t>((x * 7 + y * 3 + i * 31) & 0xff);
                },
                {});
            std::ofstream(made / "source" / fmt::format("DSC_{:04d}.jpg", i), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        // The files already in the library are short texts, "3 7" for file 7 of event 3, so each
        // has content of its own. Only the copied ones are real JPEGs.
        for (int e = 0; e < eventCount; ++e) {
            const fs::path event = made / "library" / fmt::format("2020/E{:04d}", e);
            fs::create_directories(event);
            for (int f = 0; f < filesPerEvent; ++f)
                std::ofstream(event / fmt::format("IMG_{:04d}.jpg", f)) << e << ' ' << f;
        }
        return made;
    }();
    return folder;
}

// The quotes keep a path with spaces in one piece, while the pattern stays outside them so that
// the shell expands it. The target folder must exist.
std::string copyCommand(const fs::path& to)
{
    return fmt::format("cp '{}'/*.jpg '{}'/", (workFolder() / "source").string(), to.string());
}

// Writes the catalog through a storage of its own, so that the benchmark can load it from disk
// like any existing library. The image files must already be there, which workFolder() sees to.
void writeLibrary(const fs::path& base)
{
    auto made = bench::makeEventLibrary(eventCount, filesPerEvent);
    createMissingBuiltinNodes(*made, nullptr);
    BramoLibraryStorageFolder writer(urlNode(base));
    writer.assignLibrary(std::move(made));
    writer.dispose(false);
}

// Walks the whole event on each call, and the waiting loop calls it once per turn.
std::size_t fileCount(Node<EventNodeData> event)
{
    std::size_t count = 0;
    event.files().get().forEach([&](Node<FileNodeData>) { ++count; });
    return count;
}

void BM_CopyIntoLibraryUntilAdopted(benchmark::State& state)
{
    const fs::path work = workFolder();
    const fs::path base = work / "library";
    double longest = 0;
    test::runInLoop([&] {
        writeLibrary(base);
        BramoLibraryStorageFolder storage(urlNode(base));
        Library& library = storage.load();
        GlobalCache globalCache(work / "global");
        ImageCache imageCache(work / "cache");
        ImportTransfers transfers(library);
        FolderRegulation regulation(storage, imageCache, &globalCache, transfers, nullptr);
        // Metadata of the files already in the catalog is loaded before the detector exists, so
        // this work falls outside the measured copies.
        library.rootNode().events().get().forEach([&](Node<EventNodeData> event) {
            event.files().get().forEach([&](Node<FileNodeData> file) {
                imageCache.reloadMetadata(library.getNodeID(file.runtimeID()).id, file.url());
            });
        });
        storage.duplicateDetector().initialize(library);
        ChangeDetector detector(library, urlNode(base), regulation.fileStates(), storage.duplicateDetector());
        ChangeRegulator regulator(library, detector, {}, regulation.services());
        detector.startWatching();
        // Deals with whatever is found at the start, so the first timed copy does not pay for it.
        regulator.processDetections();

        Node<EventNodeData> target;
        library.rootNode().events().get().forEach([&](Node<EventNodeData> event) {
            if (event.caption() == "E0000")
                target = event;
        });
        const fs::path folder = target.url().toNativePath();
        // Started after the setup, whose stalls would otherwise count. It keeps running between
        // iterations, so the longest stall covers the clean-up as well.
        bench::StallWatch watch;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            // std::system() blocks until cp ends. In a worker it leaves the event loop free to
            // adopt files while the copying still goes on.
            Task copy = runTask([&] { runInWorker([&] { return std::system(copyCommand(folder).c_str()); }); });
            while (fileCount(target) < filesPerEvent + copiedFiles) {
                // With nothing reported yet, the sleep hands the loop to other tasks, so that new
                // changes can arrive. Otherwise they are processed at once.
                if (detector.outstandingURLs().empty())
                    sleep(1ms);
                else
                    regulator.processDetections();
            }
            // The task refers to the local folder path, so it has to end before this iteration
            // does.
            copy.join();
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

            // The copies leave the disk and the catalog again.
            std::vector<Node<FileNodeData>> added;
            // The files are collected first and removed afterwards, so the event's file list does
            // not change while it is being walked. The event must be back at 50 files, or the next
            // wait would end too early.
            target.files().get().forEach([&](Node<FileNodeData> file) {
                if (file.path().view().starts_with("DSC_"))
                    added.push_back(file);
            });
            for (const auto file : added)
                target.files().remove(file);
            runInWorker([&] {
                for (int i = 0; i < copiedFiles; ++i)
                    fs::remove(folder / fmt::format("DSC_{:04d}.jpg", i));
            });
            // Gives the watcher time to report the deletions, so that they are processed here, off
            // the clock, and not during the next copy.
            sleep(200ms);
            regulator.processDetections();
        }
        longest = watch.longestMs();
        watch.stop();
        // Watching ends first, so no new detections come in while the caches and the storage are
        // closed.
        detector.stopWatching();
        globalCache.dispose();
        imageCache.shutdown();
        storage.dispose(true);
        shutdownDriveWatcher();
    });
    state.counters["files"] = copiedFiles;
    state.counters["longestStallMs"] = longest;
    // The rate is files times iterations over the measured time, and inverting it gives seconds
    // per file: 1,000 files in 2 s per iteration come out as 0.002.
    state.counters["secondsPerFile"] = benchmark::Counter(copiedFiles, benchmark::Counter::kIsIterationInvariantRate |
                                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_CopyIntoLibraryUntilAdopted)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The peer: the same `cp` into a folder nobody watches.
void BM_CpPeer(benchmark::State& state)
{
    // Lies beside "library" and not inside it, so the change detector of the other benchmark does
    // not cover it.
    const fs::path peer = workFolder() / "peer";
    fs::create_directories(peer);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(copyCommand(peer).c_str()) != 0)
            state.SkipWithError("cp failed");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // Removed after the time is taken, so each iteration creates new files, as the copy into
        // the library does, and does not overwrite old ones.
        for (int i = 0; i < copiedFiles; ++i)
            fs::remove(peer / fmt::format("DSC_{:04d}.jpg", i));
    }
    state.counters["secondsPerFile"] = benchmark::Counter(copiedFiles, benchmark::Counter::kIsIterationInvariantRate |
                                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_CpPeer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

BENCHMARK_MAIN();
