// Search and duplicate index: filling the duplicate detector from a library
// of 1,000,000 files, the cost of one checksum change while it listens, and
// matching a text search of three words over 100,000 files.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "librarybase/search/DuplicateDetector.h"
#include "librarybase/search/TextExpression.h"
#include "librarybase/store/Library.h"

namespace {

using namespace quillo;

// A small deterministic generator (xorshift64*).
struct Random {
    // Must not be zero, since the shifts and xors would then yield zero for ever. The fixed seed
    // makes every new Random repeat the same sequence.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::uint64_t next()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        // The product scrambles the output only; the state carries on without it.
        return state * 0x2545F4914F6CDD1Dull;
    }
};

// Takes one 64-bit word for every 8 bytes, low byte first whatever the machine's byte order. N =
// 28 draws four words and uses half of the last; N = 16 draws two.
template <std::size_t N>
FixedBytes<N> randomBytes(Random& random)
{
    FixedBytes<N> bytes{};
    for (std::size_t i = 0; i < N; i += 8) {
        const std::uint64_t word = random.next();
        for (std::size_t j = 0; j < 8 && i + j < N; ++j)
            bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
    }
    return bytes;
}

const char* const places[] = {"Beach", "Mountains", "City", "Lake", "Forest", "Island", "Desert", "Harbour"};
const char* const moments[] = {"sunset", "morning", "party", "hike", "dinner", "walk", "swim", "market"};

// The library sits on the heap, so moving a Graph leaves its address unchanged. The position in
// files is the creation number, on which the grouping in buildLibrary relies.
struct Graph {
    std::unique_ptr<Library> library = std::make_unique<Library>();
    std::vector<Node<FileNodeData>> files;
};

// A root with the files spread over events (fileCount / 1000 of them) and
// one shoe-box folder of 1,000 files. About 1 file in 20 shares its keys
// with an earlier one. With `texts`, files get event-like paths and some
// captions.
Graph buildLibrary(int fileCount, bool texts)
{
    Graph graph;
    Library& library = *graph.library;
    Random random;
    std::vector<FileNodeData> records;
    graph.files.reserve(fileCount);
    for (int i = 0; i < fileCount; ++i) {
        FileNodeData data;
        // The first file has nothing to copy from, and the i > 0 test also keeps the modulo by i
        // below from dividing by zero. The file picked may itself be a copy, so groups can grow
        // beyond two.
        if (i > 0 && random.next() % 20 == 0) {
            const FileNodeData& earlier = library.getData<FileNodeData>(graph.files[random.next() % i].runtimeID());
            data.checksum = earlier.checksum;
            data.weakChecksum = earlier.weakChecksum;
            data.weakImageID = earlier.weakImageID;
        } else {
            data.checksum = randomBytes<28>(random);
            data.weakChecksum = randomBytes<16>(random);
            // Setting the lowest bit keeps this id from being zero, and the bit survives the cut
            // to 32 bits.
            data.weakImageID = static_cast<std::uint32_t>(random.next() | 1);
        }
        const int event = i / 1000;
        if (texts) {
            // File 8,123 belongs to event 8 and gets "/2018/09-09 Beach morning/IMG_8123.JPG". The
            // place and moment follow the same formula as the event captions further down.
            data.path = NodePath(fmt::format("/{}/{:02}-{:02} {} {}/IMG_{:04}.JPG", 2010 + event % 12, event % 12 + 1,
                                             event % 28 + 1, places[event % 8], moments[(event / 8) % 8], i % 10000));
            if (i % 3 == 0)
                data.caption = Text(fmt::format("{} {} with friends", moments[i % 8], places[(i / 8) % 8]));
        }
        graph.files.push_back(library.create(std::move(data)));
    }

    // Nodes are created from the leaves up, because the data of a parent holds the nodes of its
    // children; the root comes last.
    RootNodeData root;
    ShoeBoxFolderNodeData folder;
    // The last 1,000 files go to the folder, so a million files make 999 events. With 2,500 files,
    // the events take 0 to 999 and 1,000 to 1,499, and the folder takes the rest.
    const int eventFiles = fileCount - 1000;
    for (int first = 0; first < eventFiles; first += 1000) {
        EventNodeData event;
        event.caption = Text(fmt::format("{} {}", places[(first / 1000) % 8], moments[(first / 8000) % 8]));
        for (int i = first; i < first + 1000 && i < eventFiles; ++i)
            event.files.add(graph.files[i]);
        root.events.add(library.create(std::move(event)));
    }
    // Below 1,000 files eventFiles is negative: no event is made, and the clamp to 0 puts all the
    // files in the folder.
    for (int i = std::max(eventFiles, 0); i < fileCount; ++i)
        folder.files.add(graph.files[i]);
    ShoeBoxNodeData shoeBox;
    shoeBox.folders.add(library.create(std::move(folder)));
    root.shoeBox = library.create(std::move(shoeBox));
    library.initializeRootNode(std::move(root));
    return graph;
}

Graph& millionFiles()
{
    // Shared by both detector benchmarks and open to change: checksums written by one run stay in
    // place for the next.
    static Graph graph = buildLibrary(1'000'000, false);
    return graph;
}

void BM_DuplicateDetectorInitialize(benchmark::State& state)
{
    Graph& graph = millionFiles();
    for (auto _ : state) {
        DuplicateDetector detector;
        detector.initialize(*graph.library);
        benchmark::DoNotOptimize(detector.hasAnyFiles());
        // Shutting down is left out of the measured time, but the detector's destructor runs after
        // timing resumes.
        state.PauseTiming();
        detector.shutdown();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(graph.files.size()));
}
BENCHMARK(BM_DuplicateDetectorInitialize)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DuplicateDetectorChecksumChange(benchmark::State& state)
{
    Graph& graph = millionFiles();
    DuplicateDetector detector;
    detector.initialize(*graph.library);
    Random random;
    // Drawn beforehand so that the loop doesn't measure the generator.
    std::vector<FixedBytes<28>> values;
    for (int i = 0; i < 1024; ++i)
        values.push_back(randomBytes<28>(random));
    std::size_t step = 0;
    for (auto _ : state) {
        // 7919 shares no factor with 1,000,000, so the steps jump about the library and reach
        // every file once before any repeats: 0, 7,919, 15,838, and at step 127 file 5,713. The
        // 1,024 values come round sooner, so files 0 and 109,056 (steps 0 and 1,024) are given the
        // same checksum.
        const auto file = graph.files[(step * 7919) % graph.files.size()];
        file.checksum(values[step % values.size()]);
        ++step;
    }
    detector.shutdown();
}
BENCHMARK(BM_DuplicateDetectorChecksumChange);

void BM_TextSearchThreeWords(benchmark::State& state)
{
    static Graph graph = buildLibrary(100'000, true);
    // The library spells these words "Beach", "sunset" and "friends", so the matched count depends
    // on how the expression treats case, endings and the leading minus.
    const TextExpression expression({"beach", "sunsets", "-friends"});
    // Prepared once for the whole run, so only matching is measured; the context has to outlive
    // the loop, which passes it as a plain pointer.
    const auto context = expression.prepare(*graph.library);
    Expression::Item item;
    std::int64_t matched = 0;
    for (auto _ : state) {
        // Reset on each pass, so the counter reports the matches of one pass and not a sum over
        // iterations.
        matched = 0;
        for (const auto file : graph.files) {
            item.node = file;
            matched += expression.match(item, context.get());
        }
        benchmark::DoNotOptimize(matched);
    }
    state.counters["matched"] = static_cast<double>(matched);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(graph.files.size()));
}
BENCHMARK(BM_TextSearchThreeWords)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
