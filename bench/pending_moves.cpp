// Finishing a pending-moves record a synchronisation cut short left: 256
// lines (1x), 1,024 (4x) and 4,096 (16x), each naming another file of one
// event and, with a checksum that does not match, the same 8 MiB file as
// its old place; a load and every synchronisation's start read such a
// record. Each figure is the min, median and max of the repetitions.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/drives/DriveList.h"
#include "base/text/Hex.h"
#include "bench/support/EventLibrary.h"
#include "bench/support/Figures.h"
#include "bench/support/ScratchFolder.h"
#include "filesystem/checksum/Checksum.h"
#include "librarybase/node/NodeSnapshot.h"
#include "librarybase/store/Library.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/sync/PendingMoves.h"
#include "tests/support/LoopTest.h"

namespace {

using namespace quillo;
namespace fs = std::filesystem;

constexpr int linesAt1x = 256;
constexpr int largestFactor = 16;
constexpr std::size_t namedFileBytes = std::size_t{8} << 20;
const char* const namedFile = "2020/E0000/big.bin";

// The library folder with the one large file the lines name and the (empty) files of the event.
const fs::path& libraryFolder()
{
    static const bench::ScratchFolder scratch("pending-moves");
    static const fs::path base = [] {
        const fs::path made = scratch.path() / "lib";
        fs::create_directories(made / "2020/E0000");
        std::string bytes(namedFileBytes, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 7 + i / 4096);
        std::ofstream(made / namedFile, std::ios::binary) << bytes;
        // The files the lines name lie at their places in the catalog.
        for (int f = 0; f < linesAt1x * largestFactor; ++f)
            std::ofstream(made / fmt::format("2020/E0000/IMG_{:04d}.jpg", f));
        return made;
    }();
    return base;
}

// One line per file of the event, each naming the large file with a checksum it does not have.
std::string recordFor(Library& library, int lines)
{
    StrongChecksum other{};
    other.fill(0xab);
    std::string text = "pending moves\n";
    const auto event = members<EventNodeData>(library.rootNode().events()).at(0);
    const auto files = members<FileNodeData>(event.files());
    for (int i = 0; i < lines; ++i)
        text += fmt::format("move {} {} {}\n", library.getNodeID(files.at(i).runtimeID()).toString(), toHex(other),
                            namedFile);
    return text;
}

void BM_FinishPendingMoves(benchmark::State& state)
{
    const int lines = linesAt1x * static_cast<int>(state.range(0));
    const fs::path& base = libraryFolder();
    test::runInLoop([&] {
        BramoLibraryStorageFolder storage(urlNode(base));
        storage.assignLibrary(bench::makeEventLibrary(1, linesAt1x * largestFactor));
        const std::string record = recordFor(storage.library(), lines);
        for (auto _ : state) {
            std::ofstream(base / sync::pendingMovesName, std::ios::binary) << record;
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(sync::finishPendingMoves(storage));
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        state.counters["lines"] = lines;
        state.counters["recordKB"] = static_cast<double>(record.size()) / 1e3;
        storage.dispose(true);
        shutdownDriveWatcher();
    });
}
BENCHMARK(BM_FinishPendingMoves)
    ->Arg(1)
    ->Arg(4)
    ->Arg(largestFactor)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(5)
    ->Apply(bench::reportSpread);

} // namespace

BENCHMARK_MAIN();
