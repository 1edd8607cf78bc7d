// File relations and the keyword tree on a library of 100,000 files in
// 1,000 events (20,000 RAW+JPEG pairs, 10,000 XMP sidecars, 5 keywords per
// media file) with every cached field in memory: the first computation, an
// unchanged rerun (which must record no change), and a pass that only reads
// the same cached fields, for comparison.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "filesystem/FileType.h"
#include "filesystem/url/URLNode.h"
#include "library/keywords/KeywordTree.h"
#include "library/relations/FileRelationComputation.h"
#include "librarybase/search/DuplicateDetector.h"
#include "librarybase/store/Library.h"
#include "librarybase/store/detail/NodeAccess.h"
#include "tests/support/LoopTest.h"

namespace {

using namespace quillo;
using quillo::test::runInLoop;

// Each event gets 20 × 2 + 10 + 50 = 100 files but uses up only 20 + 50 = 70 IDs, because the two
// files of a pair share one. Over 1,000 events the IDs run from 1 to 70,000.
constexpr int eventCount = 1000;
constexpr int pairsPerEvent = 20;
constexpr int sidecarsPerEvent = 10;
constexpr int singlesPerEvent = 50;

// The defaults double as the answer for a file without a cache entry, see at().
struct Cached {
    std::uint32_t weakImageID = 0;
    MetadataBytes16 documentID{};
    std::string keywords;
};

// The library and a warm in-memory cache.
class World : public FileRelationSources, public KeywordSources {
public:
    World()
    {
        RootNodeData data;
        data.loadURL = urlNode(std::filesystem::path("/photos/lib"));
        data.shoeBox = m_library.create(ShoeBoxNodeData{});
        m_library.initializeRootNode(std::move(data));
        std::uint32_t nextID = 1;
        // Wraps from 255 to 0, which does no harm: it only has to differ between two files with
        // the same weakImageID, and those are filled one after the other.
        std::uint8_t idByte = 0;
        for (int e = 0; e < eventCount; ++e) {
            EventNodeData event;
            event.localPath = NodePath(fmt::format("2024/event {}", e).c_str());
            // Captures the event by reference, so it may only be called before the event is moved
            // into the library below. File names repeat from event to event and are unique only
            // within one.
            auto add = [&](const std::string& name, std::uint32_t weakImageID) {
                FileNodeData file;
                file.path = NodePath(name.c_str());
                const auto node = m_library.create(std::move(file));
                event.files.add(node);
                if (!isMediaFile(name))
                    return;
                Cached& c = m_cache[node.runtimeID()];
                c.weakImageID = weakImageID;
                // The counter fills all 16 bytes, then the image ID overwrites the first three,
                // low byte first. For the first pair the JPEG gets 01 00 00 01 01… and the RAW 01
                // 00 00 02 02…, so the document IDs differ although the image ID is the same.
                c.documentID.fill(++idByte);
                c.documentID[0] = static_cast<std::uint8_t>(weakImageID);
                c.documentID[1] = static_cast<std::uint8_t>(weakImageID >> 8);
                // The third byte is needed: 70,000 is 0x011170 and does not fit in two.
                c.documentID[2] = static_cast<std::uint8_t>(weakImageID >> 16);
                const std::uint32_t n = weakImageID;
                // 300 is a multiple of 20, so a city always comes with the same country: n = 1 and
                // n = 301 both give Country 1, City 1. In all there are 300 + 500 + 25 + 1000 + 12
                // = 1,837 different keywords.
                c.keywords = fmt::format("Places|Country {}|City {}", n % 20, n % 300);
                // The NUL separates one keyword from the next. It is added as a char to a
                // std::string, which keeps it; inside a C string literal it would end the text.
                c.keywords += '\0' + fmt::format("People|Person {}", n % 500);
                c.keywords += '\0' + fmt::format("Year|{}", 2000 + n % 25);
                c.keywords += '\0' + fmt::format("Tag {}", n % 1000);
                c.keywords += '\0' + fmt::format("Camera|Model {}", n % 12);
                m_ids.push_back(id(node));
            };
            for (int i = 0; i < pairsPerEvent; ++i) {
                const std::uint32_t shot = nextID++;
                add(fmt::format("IMG_{:04}.JPG", i), shot);
                add(fmt::format("IMG_{:04}.CR2", i), shot);
                if (i < sidecarsPerEvent)
                    add(fmt::format("IMG_{:04}.xmp", i), 0);
            }
            for (int i = 0; i < singlesPerEvent; ++i)
                add(fmt::format("DSC_{:04}.JPG", i), nextID++);
            // The event is created last because its data must already list its files.
            m_library.rootNode().events().add(m_library.create(std::move(event)));
        }
        // Runs after the last event is added, so the detector starts from the complete library.
        runInLoop([&] { m_detector.initialize(m_library); });
    }

    Library& library() override { return m_library; }
    DuplicateDetector& duplicateDetector() override { return m_detector; }
    std::uint32_t loadWeakImageID(Node<FileNodeData> file) override { return at(file).weakImageID; }
    CachedDocumentIDs loadDocumentIDs(Node<FileNodeData> file) override
    {
        const auto& c = at(file);
        // Both IDs are the same, so no file looks derived from another document.
        return {c.documentID, c.documentID};
    }
    MetadataBytes16 loadOriginalDocumentIDWithSidecar(Node<FileNodeData> file) override { return at(file).documentID; }
    EditIdentity loadEditIdentityWithSidecar(Node<FileNodeData> file) override
    {
        const auto& c = at(file);
        return {c.documentID, c.documentID, {}, {}};
    }
    Metadata loadMetadataWithSidecar(Node<FileNodeData>) override { return {}; }

    // Lists the files with an entry made in the constructor, in order of creation.
    std::vector<NodeID> cachedFileIDs() override { return m_ids; }
    std::string loadKeywordsWithSidecar(Node<FileNodeData> file) override { return at(file).keywords; }
    std::string loadCachedKeywords(Node<FileNodeData> file) override { return at(file).keywords; }
    void updateCachedKeywords(Node<FileNodeData> file, std::string keywords) override
    {
        // The new text is what later loads return, so a rerun sees the result of the run before
        // it.
        m_cache[file.runtimeID()].keywords = std::move(keywords);
    }

    // Reads every cached field the two refreshes read, without changing anything.
    std::uint64_t readCachedFields()
    {
        // Every read feeds the sum, and the caller hands the sum to DoNotOptimize, so the compiler
        // cannot drop the reads.
        std::uint64_t sum = 0;
        m_library.rootNode().events().get().forEach([&](Node<EventNodeData> event) {
            event.files().get().forEach([&](Node<FileNodeData> file) {
                // The named path keeps the text alive that view() refers to.
                const NodePath path = file.path();
                if (!isMediaFile(path.view()))
                    return;
                sum += loadWeakImageID(file) + file.weakImageID();
                sum += loadDocumentIDs(file).documentID[0];
                sum += loadOriginalDocumentIDWithSidecar(file)[1];
                sum += loadEditIdentityWithSidecar(file).instanceID[2];
                sum += static_cast<std::uint64_t>(loadMetadataWithSidecar(file).modifiedStdTime);
                sum += loadKeywordsWithSidecar(file).size();
            });
        });
        return sum;
    }

    std::size_t changes = 0;

private:
    // Looks up with find, not operator[], so reading a file without an entry leaves the cache as
    // it is. The returned reference stays valid when other entries are added, as unordered_map
    // does not move its elements.
    const Cached& at(Node<FileNodeData> file)
    {
        static const Cached none;
        const auto found = m_cache.find(file.runtimeID());
        return found == m_cache.end() ? none : found->second;
    }

    Library m_library;
    DuplicateDetector m_detector;
    std::unordered_map<RuntimeNodeID, Cached> m_cache;
    std::vector<NodeID> m_ids;
};

// Built on first use and then shared by the rerun and read-only benchmarks, so relations and
// keywords computed by one are still there for the next. The first-run benchmarks make their own
// World instead.
World& world()
{
    static World instance;
    return instance;
}

// Counts the library's change records while it lives.
class ChangeCounter {
public:
    explicit ChangeCounter(Library& library)
    {
        // The slot captures this, so a counter must stay at one address while it is connected.
        m_connections += library.gobalChangeSignal().connect([this](const GenericNodeChange&) { ++count; });
    }
    std::size_t count = 0;

private:
    // Declared after count and therefore destroyed before it.
    ConnectionContainer m_connections;
};

void BM_FileRelationsFirstRun(benchmark::State& state)
{
    for (auto _ : state) {
        // Building the library takes place with the timer stopped, so it is not part of the
        // figure.
        state.PauseTiming();
        World fresh;
        state.ResumeTiming();
        runInLoop([&] { computeFileRelations(fresh, FileRelationComputationMode::full); });
        state.counters["relations"] = static_cast<double>(fresh.library().rootNode().fileRelations().get().count());
    }
}
// One fixed iteration, because the framework would otherwise repeat the run, with its untimed
// library build, until enough time was measured.
BENCHMARK(BM_FileRelationsFirstRun)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FileRelationsUnchangedRerun(benchmark::State& state)
{
    World& w = world();
    // Brings the shared library up to date first, so the benchmark does not depend on which others
    // ran before it or were filtered out. The counter is connected only afterwards and misses
    // these changes.
    runInLoop([&] { computeFileRelations(w, FileRelationComputationMode::full); });
    ChangeCounter changes(w.library());
    for (auto _ : state)
        runInLoop([&] { computeFileRelations(w, FileRelationComputationMode::full); });
    state.counters["changes"] = static_cast<double>(changes.count);
    // The count covers all iterations together, so a single change in any of them fails the
    // benchmark.
    if (changes.count != 0)
        state.SkipWithError("an unchanged rerun recorded changes");
}
BENCHMARK(BM_FileRelationsUnchangedRerun)->Unit(benchmark::kMillisecond);

void BM_KeywordsFirstRun(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        World fresh;
        state.ResumeTiming();
        runInLoop([&] { refreshKeywords(fresh); });
    }
}
BENCHMARK(BM_KeywordsFirstRun)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_KeywordsUnchangedRerun(benchmark::State& state)
{
    World& w = world();
    // As for the relations, an uncounted run settles the keywords before the counter is connected.
    runInLoop([&] { refreshKeywords(w); });
    ChangeCounter changes(w.library());
    for (auto _ : state)
        runInLoop([&] { refreshKeywords(w); });
    state.counters["changes"] = static_cast<double>(changes.count);
    if (changes.count != 0)
        state.SkipWithError("an unchanged rerun recorded changes");
}
BENCHMARK(BM_KeywordsUnchangedRerun)->Unit(benchmark::kMillisecond);

// The comparison pass: the same cached fields, read once per media file.
void BM_ReadCachedFieldsOnly(benchmark::State& state)
{
    // Needs no earlier refresh, since the constructor has filled the cache.
    World& w = world();
    for (auto _ : state)
        benchmark::DoNotOptimize(w.readCachedFields());
}
BENCHMARK(BM_ReadCachedFieldsOnly)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
