// Loading one large library, warm: QUILLO_BENCH_FILES files (100,000 by
// default, 500 per event, each a small file on disk) whose metadata and
// 256-pixel thumbnails are all in the library's image cache.
//
// - BM_WarmLoad: the whole load of the library as the registry runs it, with
//   the time of each step, the longest event-loop stall (overall and within
//   each step), each step's time per file, the peak RSS during the load and
//   the RSS after it, beside reading the catalog and preloading the cached
//   metadata alone, and beside the same load without the comparison of the
//   catalog with HEAD (the "Uncompared" figures, loaded in turns with the
//   whole load in each iteration; min, median and max of each). Run it with
//   QUILLO_BENCH_FILES=100000, 300000 and 1000000 to see how the per-file
//   costs hold with size.
// - BM_EvictedLoad: the same after the library's image cache files are
//   dropped from the page cache (posix_fadvise), as on a server just started
//   whose disks hold more than its memory; longestStallMs is the aim there.
// - BM_IterateAllFiles/thumbnail:N: every file's record as a peer asks for
//   it, without thumbnails and with the 256-pixel one, beside `find` listing
//   the size and time of the same files (and `cat` reading the thumbnail
//   store's files when thumbnails are asked for).
// - BM_OrderFilesWithoutMetadata: the read order of files the cache lacks,
//   with keys taken once per file, beside the pairwise predicate.
//
// The library is made once by a child process (so that its making does not
// count towards the peak RSS), in QUILLO_BENCH_LIBRARY when given (kept, and
// reused when it is complete) or else in a temporary folder removed at exit.
//
// With QUILLO_BENCH_STALL_STACKS=MS, BM_WarmLoad samples the loop thread's
// stack while the loop is held longer than MS and lists where it was.
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>

#include "base/drives/DriveList.h"
#include "bench/support/DayEvents.h"
#include "bench/support/Figures.h"
#include "bench/support/FileCount.h"
#include "bench/support/LoopStall.h"
#include "bench/support/ProcessMemory.h"
#include "bench/support/StallStacks.h"
#include "cache/globalcache/GlobalCache.h"
#include "cache/imagecache/ImageCache.h"
#include "cache/store/ThumbnailData.h"
#include "core/activity/Activity.h"
#include "core/log/Log.h"
#include "core/runtime/Task.h"
#include "core/runtime/WorkerPool.h"
#include "librarybase/store/Library.h"
#include "librarystorage/registry/LocalLibraryPayload.h"
#include "librarystorage/registry/LocalLibraryRegistry.h"
#include "librarystorage/registry/OfflineSyncServer.h"
#include "librarystorage/registry/PayloadUpkeep.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "tests/support/LoopTest.h"

extern char** environ;

namespace {

using namespace quillo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int filesPerEvent = 500;
constexpr std::size_t thumbnailBytes = 12'000;
constexpr const char* completeMark = "bench-library-complete";

int fileCount() { return bench::benchFileCount(filesPerEvent, 100'000); }

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// ---- Making the library (in the child process) ----

// A stand-in for a 256-pixel JPEG thumbnail of typical size.
std::string thumbnailBlob(int n)
{
    ThumbnailData data;
    data.format = ThumbnailFormat::jpegAdobeRGB;
    data.data.resize(thumbnailBytes);
    for (std::size_t i = 0; i < thumbnailBytes; ++i)
        data.data[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(n)) & 0xff);
    data.data[0] = '\xff';
    data.data[1] = '\xd8';
    data.data[thumbnailBytes - 2] = '\xff';
    data.data[thumbnailBytes - 1] = '\xd9';
    return encodeThumbnailBlob(data);
}

void cacheFile(ImageCache& cache, const ULID& id, int n)
{
    Metadata metadata = Metadata::createEmpty();
    metadata.imageSize = {6000, 4000};
    metadata.fileSize = 8'000'000 + static_cast<std::uint64_t>(n);
    metadata.modifiedStdTime = 16'000'000'000'000'000 + static_cast<std::int64_t>(n) * 10'000'000;
    metadata.rgbHistogramBits = 0x0123456789abcdefULL ^ static_cast<std::uint64_t>(n);
    ExtendedMetadataFields fields;
    fields.isoRating = 200;
    fields.exposureTime = 1.0f / 250;
    fields.aperture = 5.6f;
    fields.focalLength = 35;
    fields.make = "Camera Maker";
    fields.model = "Model 7";
    fields.lensModel = "35mm F1.8";
    fields.keywords = "Places|Harbour";
    for (int b = 0; b < 4; ++b)
        fields.weakChecksum[b] = static_cast<std::uint8_t>(n >> (8 * b));
    fields.weakImageID = static_cast<std::uint32_t>(n) * 2654435761u;
    cache.setMetadata(id, metadata, fields);
    cache.thumbnailStore(0)->setRawThumbnailData(id, thumbnailBlob(n));
}

// The catalog, the files on disk and the cache entries of every file.
void makeLibrary(const fs::path& folder, int files)
{
    auto library = std::make_unique<Library>();
    RootNodeData root;
    root.name = Text("Large library");
    library->initializeRootNode(std::move(root));
    library->rootNode().shoeBox(library->create(ShoeBoxNodeData{}));
    std::vector<ULID> ids;
    ids.reserve(static_cast<std::size_t>(files));
    for (int e = 0; e < files / filesPerEvent; ++e) {
        bench::DayEvent event = bench::makeDayEvent(folder, e);
        for (int f = 0; f < filesPerEvent; ++f) {
            FileNodeData file;
            // Names in reverse so that their order differs from the creation order.
            const std::string name = fmt::format("IMG_{:05}.JPG", filesPerEvent - f);
            file.path = NodePath(Text(name));
            const int n = e * filesPerEvent + f;
            for (int b = 0; b < 4; ++b)
                file.checksum[b] = static_cast<std::uint8_t>(n >> (8 * b));
            file.checksum[27] = 1;
            std::ofstream(event.folder / name, std::ios::binary) << "photo " << n;
            auto node = library->create(std::move(file));
            ids.push_back(library->getNodeID(node.runtimeID()).id);
            event.data.files.add(node);
        }
        library->rootNode().events().add(library->create(std::move(event.data)));
    }
    {
        BramoLibraryStorageFolder storage(urlNode(folder));
        storage.assignLibrary(std::move(library));
        storage.dispose(false);
    }
    ImageCache cache(folder / ".cache");
    for (std::size_t i = 0; i < ids.size(); ++i)
        cacheFile(cache, ids[i], static_cast<int>(i));
    cache.shutdown();
}

registry::LocalLibraryContext contextFor(GlobalCache& cache)
{
    registry::LocalLibraryContext context;
    context.globalCache = &cache;
    return context;
}

// Makes the library, then loads and unloads it once, so that the built-in
// nodes, the weak checksums and a head revision are saved.
int makeLibraryProcess(const fs::path& root)
{
    test::runInLoop([&] {
        makeLibrary(root / "library", fileCount());
        GlobalCache cache(root / "global-cache");
        auto payload = registry::LocalLibraryPayload::load(root / "library", contextFor(cache));
        payload->createRevision();
        payload->shutdown();
        cache.dispose();
        stopAllActivities();
        shutdownDriveWatcher();
    });
    std::ofstream(root / completeMark) << fileCount();
    return 0;
}

// ---- The benchmark process ----

struct Workspace {
    fs::path root;
    bool temporary = false;
    ~Workspace()
    {
        std::error_code ignored;
        if (temporary)
            fs::remove_all(root, ignored);
    }
    fs::path library() const { return root / "library"; }
};

std::string selfPath;

const Workspace& workspace()
{
    static const Workspace made = [] {
        Workspace result;
        if (const char* given = std::getenv("QUILLO_BENCH_LIBRARY")) {
            result.root = given;
            fs::create_directories(result.root);
        } else {
            std::string pattern = (fs::temp_directory_path() / "quillo-bench-load-XXXXXX").string();
            if (!::mkdtemp(pattern.data()))
                throw std::runtime_error("Failed to create a temporary folder");
            result.root = pattern;
            result.temporary = true;
        }
        std::string count;
        if (std::ifstream mark{result.root / completeMark}; mark >> count && count == std::to_string(fileCount()))
            return result;
        fs::remove_all(result.library());
        fs::remove_all(result.root / "global-cache");
        std::string flag = "--make-library=" + result.root.string();
        char* argv[] = {selfPath.data(), flag.data(), nullptr};
        pid_t child = 0;
        int status = 0;
        if (::posix_spawn(&child, selfPath.c_str(), nullptr, nullptr, argv, environ) != 0 ||
            ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("Failed to make the benchmark library");
        return result;
    }();
    return made;
}

// When each step of a load began, from the payload's own log lines.
class StepClock final : public spdlog::sinks::base_sink<std::mutex> {
public:
    static constexpr const char* steps[] = {"Acquiring library lock...", "Loading cache...",
                                            "Loading revisions...",      "Loading library...",
                                            "Preloading cached metadata...", "Loading missing metadata...",
                                            "Loading weak checksums..."};
    static constexpr const char* names[] = {"lockMs",      "cacheOpenMs",      "revisionsMs",    "catalogMs",
                                            "preloadMs",   "missingMetadataMs", "weakChecksumsMs"};
    static constexpr std::size_t stepCount = std::size(steps);

    void start(Clock::time_point at)
    {
        std::lock_guard lock(mutex_);
        m_started.fill(at);
        m_begun.fill(false);
    }
    // Milliseconds of each step, the last one ending at "end".
    std::array<double, stepCount> durations(Clock::time_point end)
    {
        std::lock_guard lock(mutex_);
        std::array<double, stepCount> result{};
        for (std::size_t i = 0; i < stepCount; ++i)
            result[i] = msBetween(m_started[i], i + 1 < stepCount ? m_started[i + 1] : end);
        return result;
    }
    // The step running at that moment: the last one begun by then.
    std::size_t stepAt(Clock::time_point at)
    {
        std::lock_guard lock(mutex_);
        std::size_t step = 0;
        for (std::size_t i = 0; i < stepCount; ++i)
            if (m_begun[i] && m_started[i] <= at)
                step = i;
        return step;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        const std::string_view text(msg.payload.data(), msg.payload.size());
        for (std::size_t i = 0; i < stepCount; ++i) {
            if (text.ends_with(steps[i])) {
                m_started[i] = Clock::now();
                m_begun[i] = true;
            }
        }
    }
    void flush_() override {}

private:
    std::array<Clock::time_point, stepCount> m_started{};
    std::array<bool, stepCount> m_begun{};
};

// Reading the catalog and preloading the cached metadata, nothing else.
double catalogAndPreloadMs(const fs::path& folder, GlobalCache& global)
{
    const auto start = Clock::now();
    auto cache = std::make_shared<ImageCache>(folder / ".cache", global.imageCache().ramCache(), 2);
    BramoLibraryStorageFolder storage(urlNode(folder), cache);
    storage.load();
    cache->preloadMetadata();
    const double ms = msBetween(start, Clock::now());
    storage.dispose(true);
    cache->shutdown();
    return ms;
}

// Drops the folder's files from the kernel's page cache, as after a restart
// of a server whose disks hold more than its memory.
void evictFromPageCache(const fs::path& folder)
{
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::fdatasync(fd); // only clean pages are dropped
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

double mib(std::int64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

// What one load of the library took.
struct LoadRun {
    double ms = 0;
    double stallMs = 0;
    double peakRSSMiB = 0;
    double rssAfterMiB = 0;
    double heapAfterMiB = 0;
    std::array<double, StepClock::stepCount> steps{};
    std::array<double, StepClock::stepCount> stepStalls{};
};

LoadRun measureLoad(const fs::path& library, GlobalCache& global, StepClock& clock, bool evicted, bool compare)
{
    LoadRun run;
    runInWorker([] { ::malloc_trim(0); });
    if (evicted)
        evictFromPageCache(library / ".cache");
    bench::resetPeakRSS();
    const auto start = Clock::now();
    clock.start(start);
    // Each gap between the watcher's turns counts for the step that was running when it began.
    std::optional<bench::StallStacks> stacks;
    bench::startStallStacksIfAsked(stacks);
    bench::StallWatch watch([&](Clock::time_point begun, double ms) {
        if (stacks)
            stacks->turned();
        double& longest = run.stepStalls[clock.stepAt(begun)];
        longest = std::max(longest, ms);
    });
    registry::LocalLibraryContext context = contextFor(global);
    context.compareCatalogWithHead = compare;
    auto payload = registry::LocalLibraryPayload::load(library, context);
    const auto end = Clock::now();
    watch.stop();
    run.peakRSSMiB = mib(bench::peakRSSSinceReset());
    run.rssAfterMiB = mib(bench::currentRSS());
    run.heapAfterMiB = mib(bench::heapInUse());
    stacks.reset(); // its report takes a while: after the watch
    run.ms = msBetween(start, end);
    run.steps = clock.durations(end);
    run.stallMs = watch.longestMs();
    payload->shutdown();
    return run;
}

// The load of the library, its cache's files first dropped from the page
// cache when "evicted"; beside it in each iteration the same load without
// the comparison of the catalog with HEAD, the two in turns.
void measureLoads(benchmark::State& state, bool evicted)
{
    const Workspace& made = workspace();
    auto clock = std::make_shared<StepClock>();
    addLogSink(clock);
    bench::Figures figures;
    std::array<double, StepClock::stepCount> stepSums{};
    std::array<double, StepClock::stepCount> stepStall{};
    double loadSum = 0;
    double baselineSum = 0;
    int iteration = 0;
    test::runInLoop([&] {
        GlobalCache global(made.root / "global-cache");
        for (auto _ : state) {
            const double baseline = catalogAndPreloadMs(made.library(), global);
            baselineSum += baseline;
            LoadRun with;
            LoadRun without;
            if (iteration++ % 2 == 0) {
                without = measureLoad(made.library(), global, *clock, evicted, false);
                with = measureLoad(made.library(), global, *clock, evicted, true);
            } else {
                with = measureLoad(made.library(), global, *clock, evicted, true);
                without = measureLoad(made.library(), global, *clock, evicted, false);
            }
            state.SetIterationTime(with.ms / 1000);
            loadSum += with.ms;
            for (std::size_t i = 0; i < StepClock::stepCount; ++i) {
                stepSums[i] += with.steps[i];
                stepStall[i] = std::max(stepStall[i], with.stepStalls[i]);
            }
            const std::size_t catalogStep = 3;
            const auto add = [&](const std::string& name, const LoadRun& run) {
                figures.add("load" + name + "Ms", run.ms);
                figures.add("catalog" + name + "Ms", run.steps[catalogStep]);
                figures.add("longestStall" + name + "Ms", run.stallMs);
                figures.add("peakRSS" + name + "MiB", run.peakRSSMiB);
                figures.add("rssAfterLoad" + name + "MiB", run.rssAfterMiB);
                figures.add("heapAfterLoad" + name + "MiB", run.heapAfterMiB);
            };
            add("", with);
            add("Uncompared", without);
            figures.add("loadToUncompared", with.ms / without.ms);
            figures.add("loadToBaseline", with.ms / baseline);
            figures.add("peakRSSToUncompared", with.peakRSSMiB / without.peakRSSMiB);
            figures.add("rssAfterLoadToUncompared", with.rssAfterMiB / without.rssAfterMiB);
        }
        global.dispose();
        stopAllActivities();
        shutdownDriveWatcher();
    });
    removeLogSink(clock);
    const double runs = static_cast<double>(state.iterations());
    state.counters["files"] = fileCount();
    for (std::size_t i = 0; i < StepClock::stepCount; ++i) {
        const std::string step(StepClock::names[i], std::strlen(StepClock::names[i]) - 2);
        state.counters[StepClock::names[i]] = stepSums[i] / runs;
        state.counters[step + "StallMs"] = stepStall[i];
        // Per-file costs, to compare across library sizes (QUILLO_BENCH_FILES).
        state.counters[step + "NsPerFile"] = stepSums[i] / runs * 1e6 / fileCount();
    }
    state.counters["catalogAndPreloadMs"] = baselineSum / runs;
    state.counters["loadMs"] = loadSum / runs;
    figures.report(state);
}
void BM_WarmLoad(benchmark::State& state) { measureLoads(state, false); }
BENCHMARK(BM_WarmLoad)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// The same with the image cache's stores read from the disk: the loop must
// not wait for them.
void BM_EvictedLoad(benchmark::State& state) { measureLoads(state, true); }
BENCHMARK(BM_EvictedLoad)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

// Runs a shell command and gives its wall time.
double commandMs(const std::string& command)
{
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("Failed to run " + command);
    return msBetween(start, Clock::now());
}

void BM_IterateAllFiles(benchmark::State& state)
{
    const Workspace& made = workspace();
    const int resolution = static_cast<int>(state.range(0));
    std::int64_t files = 0;
    std::int64_t accessible = 0;
    std::int64_t thumbnailTotal = 0;
    double iterateSum = 0;
    double findSum = 0;
    test::runInLoop([&] {
        GlobalCache global(made.root / "global-cache");
        registry::ServerLibraryUI ui;
        registry::LocalLibraryRegistry libraries(
            std::make_shared<registry::OfflineSyncServer>(nullptr), nullptr, ui, DeviceType::server,
            [&](const fs::path& folder, const SelfDeviceSource*) -> registry::PayloadRef {
                return registry::LocalLibraryPayload::load(folder, contextFor(global));
            });
        const NodeID instance = libraries.loadLibrary(made.library(), false)->identity().instanceID;
        auto count = [&](const StrongChecksum&, const FileInformation& info) {
            ++files;
            accessible += info.accessible ? 1 : 0;
            for (const std::string& thumbnail : info.thumbnails)
                thumbnailTotal += static_cast<std::int64_t>(thumbnail.size());
        };
        libraries.iterateAllFiles(instance, resolution, count); // sets up the file relations once
        // The peer lists the size and time of every file, and reads the stored thumbnails when they are asked for.
        std::string peerCommand = "find '" + made.library().string() + "' -name '*.JPG' -printf '%s %T@\\n' >/dev/null";
        if (resolution > 0)
            peerCommand += " && cat '" + (made.library() / ".cache" / "thumbnails_256").string() + "'/* >/dev/null";
        for (auto _ : state) {
            files = accessible = thumbnailTotal = 0;
            const auto start = Clock::now();
            libraries.iterateAllFiles(instance, resolution, count);
            const double ms = msBetween(start, Clock::now());
            state.SetIterationTime(ms / 1000);
            iterateSum += ms;
            findSum += commandMs(peerCommand);
        }
        libraries.dispose();
        global.dispose();
        stopAllActivities();
        shutdownDriveWatcher();
    });
    if (accessible != files)
        state.SkipWithError("some files were not accessible");
    const double runs = static_cast<double>(state.iterations());
    state.counters["files"] = static_cast<double>(files);
    state.counters["thumbnailMiB"] = static_cast<double>(thumbnailTotal) / (1 << 20);
    state.counters["iterateMs"] = iterateSum / runs;
    state.counters["peerMs"] = findSum / runs;
    state.counters["iterateToPeer"] = iterateSum / findSum;
    state.counters["usPerFile"] = iterateSum * 1000 / runs / static_cast<double>(std::max<std::int64_t>(files, 1));
}
BENCHMARK(BM_IterateAllFiles)->ArgName("thumbnail")->Arg(0)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_OrderFilesWithoutMetadata(benchmark::State& state)
{
    const Workspace& made = workspace();
    test::runInLoop([&] {
        BramoLibraryStorageFolder storage(urlNode(made.library()));
        Library& library = storage.load();
        ImageCache empty{fs::path()};
        double pairwiseMs = 0;
        std::size_t ordered = 0;
        for (auto _ : state) {
            ordered = registry::filesWithoutMetadata(library, empty).size();
            state.PauseTiming();
            std::vector<ULID> ids;
            library.rootNode().events().get().forEach([&](Node<EventNodeData> event) {
                event.files().get().forEach(
                    [&](Node<FileNodeData> file) { ids.push_back(library.getNodeID(file.runtimeID()).id); });
            });
            const auto start = Clock::now();
            std::sort(ids.begin(), ids.end(), [&](const ULID& a, const ULID& b) {
                return registry::cacheOrderSimplePred(library, a, b);
            });
            pairwiseMs = msBetween(start, Clock::now());
            state.ResumeTiming();
        }
        state.counters["files"] = static_cast<double>(ordered);
        state.counters["pairwisePredicateMs"] = pairwiseMs;
        storage.dispose(true);
        shutdownDriveWatcher();
    });
}
BENCHMARK(BM_OrderFilesWithoutMetadata)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    selfPath = fs::read_symlink("/proc/self/exe").string();
    constexpr std::string_view makeFlag = "--make-library=";
    if (argc == 2 && std::string_view(argv[1]).starts_with(makeFlag))
        return makeLibraryProcess(std::string_view(argv[1]).substr(makeFlag.size()));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
