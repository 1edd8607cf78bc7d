// File relations and the keyword tree fed from a real, warm image cache
// (disk-backed, every entry stored) on a library of 100,000 files in 1,000
// events (20,000 RAW+JPEG pairs, 10,000 XMP sidecars, 5 keywords per media
// file): the unchanged reruns (which must record no change) against passes
// that read the same cached fields through the same cache, sidecar first.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "cache/imagecache/ImageCache.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/Task.h"
#include "filesystem/FileType.h"
#include "filesystem/url/URLNode.h"
#include "library/keywords/CachedKeywordSources.h"
#include "library/keywords/KeywordTree.h"
#include "library/relations/CachedFileRelationSources.h"
#include "library/relations/FileRelationComputation.h"
#include "librarybase/search/DuplicateDetector.h"
#include "librarybase/store/Library.h"
#include "librarybase/store/detail/NodeAccess.h"

namespace {

using namespace quillo;
namespace fs = std::filesystem;

// These give 70 shot numbers per event, 70,000 in all, and 90 image files next to the 10 sidecars.
constexpr int eventCount = 1000;
constexpr int pairsPerEvent = 20;
constexpr int sidecarsPerEvent = 10;
constexpr int singlesPerEvent = 50;

// Every benchmark runs in one task of one event loop (see main), which the
// image cache's timers and workers belong to.
void runInLoop(const std::function<void()>& body) { body(); }

// Makes five keywords separated by NUL characters. For n = 301 they are Places|Country 1|City 1,
// People|Person 301, Year|2001, Tag 301 and Camera|Model 1. Equal numbers give equal text, so both
// files of a pair carry the same keywords.
std::string keywordsOf(std::uint32_t n)
{
    std::string text = fmt::format("Places|Country {}|City {}", n % 20, n % 300);
    text += '\0' + fmt::format("People|Person {}", n % 500);
    text += '\0' + fmt::format("Year|{}", 2000 + n % 25);
    text += '\0' + fmt::format("Tag {}", n % 1000);
    text += '\0' + fmt::format("Camera|Model {}", n % 12);
    return text;
}

// The library, its image cache in a temporary folder with every file's
// entry stored, and both passes made once so that the reruns change nothing.
class World {
public:
    // The process ID keeps benchmarks running at the same time out of each other's folder. Must
    // run inside the event loop's task, because it creates the image cache.
    World() : m_folder(fs::temp_directory_path() / fmt::format("quillo-bench-features-{}", ::getpid()))
    {
        // Clears what an earlier process with the same ID may have left behind.
        fs::remove_all(m_folder);
        runInLoop([&] {
            // Has to exist before build(), which stores an entry in it for each file it creates.
            m_cache = std::make_unique<ImageCache>(m_folder / "cache", nullptr, 1);
            build();
            m_detector.initialize(m_library);
            // The this-> is required: the new variable hides the method of the same name within
            // its own initializer.
            auto relationSources = this->relationSources();
            computeFileRelations(relationSources, FileRelationComputationMode::full);
            auto keywordSources = this->keywordSources();
            refreshKeywords(keywordSources);
        });
    }
    // Shuts the detector and the cache down before destroying the cache, and removes the folder
    // only when nothing uses it any more. Like the constructor, it must run while the event loop
    // does.
    ~World()
    {
        runInLoop([&] {
            m_detector.shutdown();
            m_cache->shutdown();
            m_cache.reset();
        });
        fs::remove_all(m_folder);
    }

    Library& library() { return m_library; }
    // Makes a new object on each call around this World's library, detector and cache, so the
    // result must not be used after the World is gone.
    CachedFileRelationSources relationSources() { return {m_library, m_detector, *m_cache}; }
    CachedKeywordSources keywordSources() { return {m_library, *m_cache}; }

    // What an unchanged relation rerun reads: per media file the original
    // document ID, the edit identity and the record, sidecar first; the
    // document IDs of each RAW's JPEG.
    std::uint64_t readRelationFields()
    {
        CachedFileRelationSources sources = relationSources();
        // One byte or number of each loaded value goes into the sum, which gives the caller a
        // result that depends on every read.
        std::uint64_t sum = 0;
        for (const auto file : m_media) {
            sum += sources.loadOriginalDocumentIDWithSidecar(file)[1];
            sum += sources.loadEditIdentityWithSidecar(file).instanceID[2];
            sum += static_cast<std::uint64_t>(sources.loadMetadataWithSidecar(file).modifiedStdTime);
        }
        // Holds only the JPEGs of pairs; single JPEGs are left out.
        for (const auto file : m_pairedJPEGs)
            sum += sources.loadDocumentIDs(file).documentID[0];
        return sum;
    }

    // What an unchanged keyword rerun reads: the cache's IDs, then each
    // media file's keyword text, sidecar first.
    std::uint64_t readKeywordFields()
    {
        CachedKeywordSources sources = keywordSources();
        std::uint64_t sum = 0;
        for (const NodeID& fileID : sources.cachedFileIDs()) {
            const auto file = m_library.getNode<FileNodeData>(fileID);
            const NodePath path = file.path();
            // build() stores entries for sidecars as well, so the cached IDs have to be narrowed
            // down to media files.
            if (file && isMediaFile(path.view()))
                sum += sources.loadKeywordsWithSidecar(file).size();
        }
        return sum;
    }

private:
    void build()
    {
        RootNodeData data;
        data.loadURL = urlNode(m_folder / "lib");
        data.shoeBox = m_library.create(ShoeBoxNodeData{});
        m_library.initializeRootNode(std::move(data));
        std::uint32_t nextID = 1;
        // One record serves all files; only its time is set anew for each, so the file size stays
        // 1 throughout.
        Metadata record;
        record.fileSize = 1;
        for (int e = 0; e < eventCount; ++e) {
            EventNodeData event;
            event.localPath = NodePath(fmt::format("2024/event {}", e).c_str());
            // Creates the file node, adds it to the current event and stores its cache entry, then
            // returns the node so that the caller can collect the JPEGs of pairs.
            auto add = [&](const std::string& name, std::uint32_t shot, bool unique) {
                FileNodeData file;
                file.path = NodePath(name.c_str());
                const auto node = m_library.create(std::move(file));
                event.files.add(node);
                ExtendedMetadataFields fields;
                // Both files of a pair and their sidecar get the same time, as they are added with
                // the same number.
                record.modifiedStdTime = shot;
                if (isMediaFile(name)) {
                    fields.weakImageID = shot;
                    // The flag only selects the filler byte, 1 for JPEGs and 2 for RAW files. Shot
                    // 1 thus gives 01 00 00 01… and 01 00 00 02…, which keeps the two document IDs
                    // of a pair apart.
                    fields.documentID.fill(unique ? 1 : 2);
                    fields.documentID[0] = static_cast<std::uint8_t>(shot);
                    fields.documentID[1] = static_cast<std::uint8_t>(shot >> 8);
                    // Shot numbers reach 70,000, or 0x011170, so two bytes would not be enough to
                    // tell them apart.
                    fields.documentID[2] = static_cast<std::uint8_t>(shot >> 16);
                    // With all three IDs equal, each file is its own original.
                    fields.originalDocumentID = fields.documentID;
                    fields.instanceID = fields.documentID;
                    fields.keywords = keywordsOf(shot);
                    m_media.push_back(node);
                }
                // Done for sidecars too, with the extended fields left at their defaults, so a
                // lookup that tries the sidecar first finds an entry for it.
                m_cache->setMetadata(id(node).id, record, fields);
                return node;
            };
            for (int i = 0; i < pairsPerEvent; ++i) {
                const std::uint32_t shot = nextID++;
                m_pairedJPEGs.push_back(add(fmt::format("IMG_{:04}.JPG", i), shot, true));
                add(fmt::format("IMG_{:04}.CR2", i), shot, false);
                if (i < sidecarsPerEvent)
                    add(fmt::format("IMG_{:04}.xmp", i), shot, false);
            }
            for (int i = 0; i < singlesPerEvent; ++i)
                add(fmt::format("DSC_{:04}.JPG", i), nextID++, true);
            // Moves the event away, so add must not be called for it after this.
            m_library.rootNode().events().add(m_library.create(std::move(event)));
        }
    }

    fs::path m_folder;
    Library m_library;
    DuplicateDetector m_detector;
    std::unique_ptr<ImageCache> m_cache;
    // Declared after m_library, so the collected nodes are destroyed before the library.
    std::vector<Node<FileNodeData>> m_media;
    std::vector<Node<FileNodeData>> m_pairedJPEGs;
};

// An optional rather than a static local, so that main can destroy it while the event loop still
// runs; a static would live until after main has returned.
std::optional<World> sharedWorld;

// Builds the World on the first call, which must come from within the loop's task. If the filter
// selects no benchmark, it is never built.
World& world()
{
    if (!sharedWorld)
        sharedWorld.emplace();
    return *sharedWorld;
}

// Counts from construction to destruction. The slot captures this, so the object must not change
// its address in between.
class ChangeCounter {
public:
    explicit ChangeCounter(Library& library)
    {
        m_connections += library.gobalChangeSignal().connect([this](const GenericNodeChange&) { ++count; });
    }
    std::size_t count = 0;

private:
    ConnectionContainer m_connections;
};

void BM_CachedFileRelationsUnchangedRerun(benchmark::State& state)
{
    // No settling run is needed before the counter, because World's constructor has already made
    // both passes.
    World& w = world();
    ChangeCounter changes(w.library());
    for (auto _ : state)
        runInLoop([&] {
            // Creating the sources is timed here as it is in readRelationFields(), which keeps the
            // two figures comparable.
            auto sources = w.relationSources();
            computeFileRelations(sources, FileRelationComputationMode::full);
        });
    state.counters["changes"] = static_cast<double>(changes.count);
    // Shows that the rerun had relations to confirm; with none at all, zero changes would prove
    // nothing.
    state.counters["relations"] = static_cast<double>(w.library().rootNode().fileRelations().get().count());
    if (changes.count != 0)
        state.SkipWithError("an unchanged rerun recorded changes");
}
BENCHMARK(BM_CachedFileRelationsUnchangedRerun)->Unit(benchmark::kMillisecond);

void BM_CachedRelationFieldsReadOnly(benchmark::State& state)
{
    // The gap between this time and that of the relation rerun is roughly the cost of the
    // computation itself, without the cache reads.
    World& w = world();
    for (auto _ : state)
        runInLoop([&] { benchmark::DoNotOptimize(w.readRelationFields()); });
}
BENCHMARK(BM_CachedRelationFieldsReadOnly)->Unit(benchmark::kMillisecond);

void BM_CachedKeywordsUnchangedRerun(benchmark::State& state)
{
    World& w = world();
    ChangeCounter changes(w.library());
    for (auto _ : state)
        runInLoop([&] {
            auto sources = w.keywordSources();
            refreshKeywords(sources);
        });
    state.counters["changes"] = static_cast<double>(changes.count);
    if (changes.count != 0)
        state.SkipWithError("an unchanged rerun recorded changes");
}
BENCHMARK(BM_CachedKeywordsUnchangedRerun)->Unit(benchmark::kMillisecond);

void BM_CachedKeywordFieldsReadOnly(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state)
        runInLoop([&] { benchmark::DoNotOptimize(w.readKeywordFields()); });
}
BENCHMARK(BM_CachedKeywordFieldsReadOnly)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Returns before the loop or a World exists, so there is nothing to clean up.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    EventLoop loop;
    // All benchmarks run within this single task, one after the other.
    runTask([&] {
        benchmark::RunSpecifiedBenchmarks();
        // Must come before the loop ends, since destroying the World shuts down the image cache.
        // It does nothing if no World was built.
        sharedWorld.reset();
        // Lets loop.run() below return once the benchmarks are done.
        loop.exit();
    });
    loop.run();
    benchmark::Shutdown();
    return 0;
}
