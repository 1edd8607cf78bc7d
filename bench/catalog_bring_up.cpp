// Bringing a catalog that lags its HEAD up to HEAD, as a load does: a
// library of QUILLO_BENCH_FILES files (100,000 by default, 500 per event)
// whose HEAD holds 100 files more, half of them on disk at their places.
// Each iteration reads the lagging catalog's text into a new store as the
// load does (not timed), so that its node slots are as a load leaves them,
// then brings its folder storage up to HEAD, as the load does, beside a stall watch: the longest event-loop
// stall and the time of the bring-up, and the resident set after the read
// and after the bring-up, min, median and max over the runs.
//
// With QUILLO_BENCH_STALL_STACKS=MS the loop thread's stack is sampled while
// a bring-up holds the loop longer than MS, and where it was is listed after
// each bring-up.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/support/EventLibrary.h"
#include "bench/support/Figures.h"
#include "bench/support/FileCount.h"
#include "bench/support/LoopStall.h"
#include "bench/support/ProcessMemory.h"
#include "bench/support/ScratchFolder.h"
#include "bench/support/StallStacks.h"
#include "core/runtime/AutoYielder.h"
#include "librarybase/deserialize/CatalogReader.h"
#include "librarybase/rules/BuiltinNodes.h"
#include "librarybase/rules/NodeQueries.h"
#include "librarybase/serialize/sdlang/CatalogWriter.h"
#include "librarybase/store/Library.h"
#include "librarystorage/registry/CatalogHeadAgreement.h"
#include "librarystorage/revisions/FolderLibraryRevStorage.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "tests/librarystorage/sync/TransferSupport.h"
#include "tests/support/LoopTest.h"

namespace {

using namespace quillo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int filesPerEvent = 500;
constexpr int broughtFiles = 100;

int fileCount() { return bench::benchFileCount(filesPerEvent, 100'000); }

// The catalog text read into a new store as the load reads it: yielding,
// the library the read's only user.
std::unique_ptr<Library> loadCatalog(const std::string& text, const fs::path& folder)
{
    auto library = std::make_unique<Library>();
    AutoYielder yielder = autoYielder();
    const Library::PrivateYielderScope privateScope(*library, &yielder);
    NodeGraphReadOptions options;
    options.yielder = &yielder;
    const auto root = deserializeNodeGraphFromSDLang<RootNodeData>(text, "library.quillo", *library, options);
    library->initializeRootNode(root);
    library->rootNode().loadURL(urlNode(folder));
    return library;
}

void BM_BringLaggingCatalogToHead(benchmark::State& state)
{
    const bench::ScratchFolder scratch("bring-up");
    const fs::path folder = scratch.path() / "lib";
    bench::Figures figures;
    test::runInLoop([&] {
        std::string laggingCatalog;
        std::unique_ptr<LibraryRevStorage> revisions;
        RevisionID lagged;
        {
            auto library = bench::makeEventLibrary(fileCount() / filesPerEvent, filesPerEvent);
            createMissingBuiltinNodes(*library, nullptr);
            library->rootNode().loadURL(urlNode(folder));
            revisions = openRevStorage(folder / ".revs");
            lagged = revisions->storeNewHeadRevision(*library).info.hash;
            StringOutputSink output;
            serializeNodeGraphToSDLang(output, library->rootNode());
            laggingCatalog = output.take();
            Node<EventNodeData> first;
            library->rootNode().events().get().forEach([&](Node<EventNodeData> event) {
                if (!first)
                    first = event;
            });
            fs::create_directories(folder / "2020" / "E0000");
            for (int i = 0; i < broughtFiles; ++i) {
                FileNodeData data;
                data.path = NodePath(Text(fmt::format("NEW_{:04d}.jpg", i)));
                const std::string bytes = std::to_string(i);
                data.checksum = test::checksumOf(bytes);
                first.files().add(library->create(std::move(data)));
                if (i % 2 == 0)
                    std::ofstream(folder / "2020" / "E0000" / fmt::format("NEW_{:04d}.jpg", i)) << bytes;
            }
            revisions->storeNewHeadRevision(*library);
            library->purge();
        }
        std::size_t missing = 0;
        for (auto _ : state) {
            BramoLibraryStorageFolder storage(urlNode(folder));
            storage.assignLibrary(loadCatalog(laggingCatalog, folder));
            Library& library = storage.library();
            figures.add("loadedRSSMiB", static_cast<double>(bench::currentRSS()) / (1 << 20));
            // Sampled through the bring-up only, and listed after each.
            std::optional<bench::StallStacks> stacks;
            bench::startStallStacksIfAsked(stacks);
            bench::StallWatch watch([&](Clock::time_point, double) {
                if (stacks)
                    stacks->turned();
            });
            const auto begun = Clock::now();
            registry::bringCatalogToHead(storage, *revisions, {registry::CatalogHeadState::behindHead, lagged});
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begun).count();
            watch.stop();
            stacks.reset();
            state.SetIterationTime(ms / 1000);
            figures.add("bringUpMs", ms);
            figures.add("longestStallMs", watch.longestMs());
            figures.add("broughtRSSMiB", static_cast<double>(bench::currentRSS()) / (1 << 20));
            missing = 0;
            for (const auto file : allFiles(library))
                missing += file.localFlags().missing() ? 1 : 0;
            library.purge();
            storage.dispose(true);
        }
        state.counters["filesMarkedMissing"] = static_cast<double>(missing);
        shutdownDriveWatcher();
    });
    figures.report(state);
    state.counters["files"] = fileCount();
}
BENCHMARK(BM_BringLaggingCatalogToHead)->Unit(benchmark::kMillisecond)->Iterations(9)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
