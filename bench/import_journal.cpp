// The load's settling of an import journal at its worst: P lines planning
// one file, each at a place of its own, and P later places of that file,
// none holding a file, for P = 800 (about 160 KB), 3,200 and 12,800. Each
// figure is the min, median and max of the repetitions; a load linear in
// the journal's size grows fourfold from one to the next.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/drives/DriveList.h"
#include "bench/support/Figures.h"
#include "bench/support/ScratchFolder.h"
#include "librarystorage/import/ImportJournal.h"
#include "librarystorage/import/InterruptedImports.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/LoopTest.h"

namespace {

using namespace quillo;
namespace fs = std::filesystem;

constexpr int baseCount = 800;

const fs::path& scratch()
{
    static const bench::ScratchFolder folder("import-journal");
    return folder.path();
}

// The journal's bytes, written once per size by the journal itself.
const std::string& worstJournal(int count)
{
    static std::map<int, std::string> written;
    if (const auto found = written.find(count); found != written.end())
        return found->second;
    const fs::path folder = scratch() / ("journal-" + std::to_string(count));
    fs::create_directories(folder);
    const ImportJournal journal(folder);
    const NodeID file = NodeID::generate();
    const NodeID event = NodeID::generate();
    std::vector<PlannedImport> plans;
    for (int i = 0; i < count; ++i) {
        PlannedImport plan;
        plan.file = file;
        plan.intoEvent = true;
        plan.container = event;
        plan.containerFolder = URLPath::parse("2020/07-01%20Trip");
        plan.target = URLPath::parse("2020/07-01%20Trip/IMG_" + std::to_string(i) + ".jpg");
        plan.source = "file:///media/card/DCIM/IMG_" + std::to_string(i) + ".jpg";
        plan.removeIfDuplicate = true;
        plans.push_back(std::move(plan));
    }
    journal.recordPlans(plans);
    for (int i = 0; i < count; ++i)
        journal.recordMove({file, URLPath::parse("2020/07-01%20Trip/Later/IMG_" + std::to_string(i) + ".jpg")});
    std::ifstream in(journal.path(), std::ios::binary);
    return written[count] = std::string(std::istreambuf_iterator<char>(in), {});
}

void BM_SettleWorstJournal(benchmark::State& state)
{
    const int count = baseCount * static_cast<int>(state.range(0));
    const std::string bytes = worstJournal(count);
    const fs::path library = scratch() / "lib";
    fs::remove_all(library);
    fs::create_directories(library);
    test::runInLoop([&] {
        BramoLibraryStorageFolder storage(urlNode(library));
        storage.assignLibrary(test::sampleLibrary(library));
        const fs::path journal = library / importJournalName;
        for (auto _ : state) {
            state.PauseTiming();
            std::ofstream(journal, std::ios::binary | std::ios::trunc) << bytes;
            state.ResumeTiming();
            const InterruptedImports settled = recoverInterruptedImports(storage);
            benchmark::DoNotOptimize(settled);
        }
        state.counters["journal_KB"] = static_cast<double>(bytes.size()) / 1000;
        storage.dispose(true);
        shutdownDriveWatcher();
    });
}
BENCHMARK(BM_SettleWorstJournal)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->Apply(bench::reportSpread);

} // namespace

BENCHMARK_MAIN();
