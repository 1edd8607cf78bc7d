// Node-graph serialiser: the shared-scope records of a synthetic library of
// 100,000 files in 2,000 events with 5,000 keywords, written into memory,
// and the BSON encoding of those records, one document per record.
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <bson/bson.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/drives/DriveList.h"
#include "bench/support/LoopStall.h"
#include "bench/support/ProcessMemory.h"
#include "core/runtime/AutoYielder.h"
#include "core/runtime/Task.h"
#include "filesystem/url/URLNode.h"
#include "librarybase/serialize/NodeGraphSerializer.h"
#include "librarybase/serialize/SerializedNodeWire.h"
#include "librarybase/serialize/sdlang/CatalogWriter.h"
#include "librarybase/serialize/sdlang/SDLangReader.h"
#include "librarybase/store/Library.h"
#include "tests/support/LoopTest.h"

namespace {

using namespace quillo;
using bench::currentRSS;
using bench::heapInUse;
using bench::peakRSS;

constexpr int fileCount = 100'000;
constexpr int eventCount = 2'000;
constexpr int keywordCount = 5'000;

// Every file lies in an event and carries two keywords; keyword k has the
// children 5k+1 to 5k+4, and the multiples of 5 are the root's keywords.
Library& benchLibrary()
{
    static std::unique_ptr<Library> library = [] {
        auto made = std::make_unique<Library>();
        std::vector<Node<FileNodeData>> files;
        files.reserve(fileCount);
        RootNodeData root;
        root.name = Text("bench");
        root.loadURL = urlNode(std::filesystem::path("/bench/serialize"));
        const int filesPerEvent = fileCount / eventCount;
        for (int e = 0; e < eventCount; ++e) {
            EventNodeData event;
            event.caption = Text(fmt::format("Event {}", e));
            event.localPath = NodePath(fmt::format("2020/{:05}", e));
            for (int f = 0; f < filesPerEvent; ++f) {
                FileNodeData file;
                file.path = NodePath(fmt::format("IMG_{:04}.JPG", f));
                file.checksum[0] = static_cast<std::uint8_t>(f);
                file.checksum[1] = static_cast<std::uint8_t>(e);
                const auto node = made->create(std::move(file));
                event.files.add(node);
                files.push_back(node);
            }
            if (e % 3 == 0)
                event.headerImage = files.back();
            root.events.add(made->create(std::move(event)));
        }
        std::vector<Node<KeywordNodeData>> keywords;
        for (int k = keywordCount - 1; k >= 0; --k) {
            KeywordNodeData keyword;
            keyword.keyword = Text(fmt::format("keyword {}", k));
            for (std::size_t f = static_cast<std::size_t>(k); f < files.size(); f += keywordCount / 2)
                keyword.items.add(files[f]);
            // Keyword k has children 5k+1 .. 5k+4 when they exist.
            for (int c = 1; c < 5; ++c) {
                const int child = 5 * k + c;
                if (child < keywordCount)
                    keyword.children.add(keywords[static_cast<std::size_t>(keywordCount - 1 - child)]);
            }
            keywords.push_back(made->create(std::move(keyword)));
        }
        for (int k = 0; k < keywordCount; k += 5)
            root.keywords.add(keywords[static_cast<std::size_t>(keywordCount - 1 - k)]);
        made->initializeRootNode(std::move(root));
        return made;
    }();
    return *library;
}

void BM_SerializeSharedGraph(benchmark::State& state)
{
    Library& library = benchLibrary();
    const std::int64_t rssBefore = currentRSS();
    state.counters["libraryRSSMiB"] = static_cast<double>(rssBefore) / (1 << 20);
    std::size_t records = 0;
    double seconds = 0;
    for (auto _ : state) {
        std::vector<SerializedNode> list;
        const std::int64_t heapBefore = heapInUse();
        const auto start = std::chrono::steady_clock::now();
        serializeNodeGraph(list, library.rootNode());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        records = list.size();
        state.counters["listHeapMiB"] = static_cast<double>(heapInUse() - heapBefore) / (1 << 20);
        state.PauseTiming();
        list = {};
        state.ResumeTiming();
    }
    state.counters["records"] = static_cast<double>(records);
    state.counters["recordsPerSecond"] =
        benchmark::Counter(static_cast<double>(records) * static_cast<double>(state.iterations()) / seconds);
    state.counters["peakRSSMiB"] = static_cast<double>(peakRSS()) / (1 << 20);
}
BENCHMARK(BM_SerializeSharedGraph)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_EncodeRecordsAsBSON(benchmark::State& state)
{
    std::vector<SerializedNode> list;
    serializeNodeGraph(list, benchLibrary().rootNode());
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const SerializedNode& record : list) {
            bson_t document = BSON_INITIALIZER;
            writeSerializedNode(&document, record);
            bytes += document.len;
            bson_destroy(&document);
        }
    }
    state.counters["records"] = static_cast<double>(list.size());
    state.counters["recordsPerSecond"] = benchmark::Counter(static_cast<double>(list.size()) *
                                                                static_cast<double>(state.iterations()),
                                                            benchmark::Counter::kIsRate);
    state.counters["bsonBytes"] = static_cast<double>(bytes);
    state.counters["peakRSSMiB"] = static_cast<double>(peakRSS()) / (1 << 20);
}
BENCHMARK(BM_EncodeRecordsAsBSON)->Unit(benchmark::kMillisecond)->MinTime(3);

// Counts what it is given, as a file would take it, without growing a string.
class CountingSink final : public OutputSink {
public:
    std::size_t bytes = 0;

private:
    void deliver(std::string_view text) override { bytes += text.size(); }
};

std::string libraryCatalogText()
{
    StringOutputSink output;
    test::runInLoop([&] {
        serializeNodeGraphToSDLang(output, benchLibrary().rootNode());
        shutdownDriveWatcher();
    });
    return output.take();
}

// The library catalog (the local scope from the root) written as SDLang text.
void BM_WriteLibraryCatalog(benchmark::State& state)
{
    Library& library = benchLibrary();
    std::size_t bytes = 0;
    double stall = 0;
    for (auto _ : state) {
        CountingSink output;
        stall = std::max(stall, bench::longestStallMs([&] {
            serializeNodeGraphToSDLang(output, library.rootNode());
            output.flush();
        }));
        bytes = output.bytes;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    state.counters["catalogMB"] = static_cast<double>(bytes) / 1e6;
    state.counters["longestStallMs"] = stall;
    state.counters["peakRSSMiB"] = static_cast<double>(peakRSS()) / (1 << 20);
}
BENCHMARK(BM_WriteLibraryCatalog)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

// The same text read back into records, one callback per node tag.
void BM_ReadLibraryCatalog(benchmark::State& state)
{
    const std::string text = libraryCatalogText();
    std::size_t records = 0;
    double stall = 0;
    for (auto _ : state) {
        records = 0;
        stall = std::max(stall, bench::longestStallMs([&] {
            AutoYielder yielder;
            StringFactory strings;
            deserializeNodesFromSDLang(text, "catalog", [&](SerializedNode) { ++records; }, yielder, strings);
        }));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
    state.counters["records"] = static_cast<double>(records);
    state.counters["longestStallMs"] = stall;
    state.counters["peakRSSMiB"] = static_cast<double>(peakRSS()) / (1 << 20);
}
BENCHMARK(BM_ReadLibraryCatalog)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

// Peer: the same records as one JSON document, dumped and parsed by nlohmann-json.
nlohmann::json catalogRecordsAsJson()
{
    const std::string text = libraryCatalogText();
    std::vector<SerializedNode> records;
    test::runInLoop([&] {
        deserializeNodesFromSDLang(text, "catalog", [&](SerializedNode record) { records.push_back(std::move(record)); });
    });
    nlohmann::json document = nlohmann::json::array();
    for (const SerializedNode& record : records)
        document.push_back(nlohmann::json(serializedNodeToJson(record)));
    return document;
}

void BM_PeerDumpJson(benchmark::State& state)
{
    const nlohmann::json document = catalogRecordsAsJson();
    std::size_t bytes = 0;
    for (auto _ : state)
        bytes = document.dump().size();
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    state.counters["jsonMB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_PeerDumpJson)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

void BM_PeerParseJson(benchmark::State& state)
{
    const std::string text = catalogRecordsAsJson().dump();
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_PeerParseJson)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
