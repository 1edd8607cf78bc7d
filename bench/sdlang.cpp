// Catalog text: writing and reading 100,000 file records as SDLang, and the
// same records as one JSON document dumped and parsed by nlohmann-json.
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "base/math/CivilDate.h"
#include "librarybase/serialize/SerializedNodeWire.h"
#include "librarybase/serialize/sdlang/SDLangReader.h"
#include "librarybase/serialize/sdlang/SDLangWriter.h"

namespace quillo {
namespace {

constexpr int recordCount = 100'000;
// A tick is 100 nanoseconds here, so 86'400 * ticksPerSecond is one day.
constexpr std::int64_t ticksPerSecond = 10'000'000;

NodeID idOf(std::uint64_t n)
{
    ULID ulid;
    // The division drops the remainder, so seven neighbouring n share one time prefix: 0 to 6 give
    // 0x018F00000000, 7 gives 0x018F00000001.
    const std::uint64_t time = 0x018F'0000'0000ull + n / 7;
    // Highest byte first, so ids compared byte by byte sort by this time: the first two bytes are
    // 01 and 8F.
    for (int i = 0; i < 6; ++i)
        ulid.data[i] = static_cast<std::uint8_t>(time >> (40 - 8 * i));
    for (int i = 6; i < 16; ++i)
        ulid.data[i] = static_cast<std::uint8_t>((n * 0x9E3779B97F4A7C15ull) >> (8 * (i - 6)));
    return NodeID(ulid);
}

// A file record with the fields a catalog typically holds, in name order.
SerializedNode fileRecord(int n)
{
    // Captures lie 37 seconds apart from the start of 2023; the last record, n = 99,999, falls
    // 3,699,963 seconds in, about 43 days.
    const std::int64_t capture = (daysFromCivil(2023, 1, 1) * 86'400 + n * 37) * ticksPerSecond;
    std::vector<std::uint8_t> checksum(28);
    // The cast keeps the low byte: n = 10, i = 0 gives 310, stored as 54. Records 256 apart
    // therefore have equal checksums.
    for (std::size_t i = 0; i < checksum.size(); ++i)
        checksum[i] = static_cast<std::uint8_t>(n * 31 + i * 7);
    const std::string name = "IMG_" + std::to_string(10'000 + n) + ".JPG";
    // Fifteen fields covering the value kinds and the awkward cases: quotes inside localPath, a
    // line break in every third title, and an importTime 0.123 seconds past a whole second. Fifty
    // neighbouring files name the same event. Event ids start from recordCount and keyword ids
    // from 200,000, so their inputs to idOf stay clear of the records' own 0 to 99,999.
    std::vector<SerializedNodeField> fields = {
        {"captureTime", SerializedValue(LocalDateTime(capture, 2 * 3600 * ticksPerSecond))},
        {"checksum", SerializedValue(checksum)},
        {"event", SerializedValue(idOf(recordCount + n / 50))},
        {"fileSize", SerializedValue(std::int64_t{3'000'000 + n * 113})},
        {"flags", SerializedValue(std::vector<Text>{"hasThumbnail", "hasMetadata"})},
        {"height", SerializedValue(std::int64_t{4000})},
        {"importTime", SerializedValue(LocalDateTime(capture + 86'400 * ticksPerSecond + 1'230'000, 0))},
        {"keywords", SerializedValue(std::vector<NodeID>{idOf(200'000 + n % 40), idOf(200'100 + n % 13)})},
        {"localPath", SerializedValue("2023/Holiday in the \"South\"/" + name)},
        {"modificationTime", SerializedValue(DateTime{2023, 5, 6, 12, static_cast<std::uint8_t>(n % 60), 0})},
        {"name", SerializedValue(name)},
        {"orientation", SerializedValue("rotate0")},
        {"rating", SerializedValue(0.25 * (n % 20))},
        {"title", SerializedValue(n % 3 ? std::string("Beach at sunset") : std::string("Line one\nLine two"))},
        {"width", SerializedValue(std::int64_t{6000})},
    };
    SerializedNode node;
    node.type = "file";
    node.version_ = 7;
    node.id = idOf(n);
    node.fields = SharedArray<SerializedNodeField>(std::move(fields));
    return node;
}

struct Data {
    std::vector<SerializedNode> records;
    std::string sdlang;
    nlohmann::ordered_json json;
    std::string jsonText;

    // The order matters: both texts are made from the finished records, and jsonText from the
    // finished array. The JSON tree is kept as well as its text, so that the dump benchmark has a
    // ready tree to write.
    Data()
    {
        records.reserve(recordCount);
        for (int n = 0; n < recordCount; ++n)
            records.push_back(fileRecord(n));
        StringOutputSink sink;
        for (const SerializedNode& record : records)
            serializeNodeToSDLang(sink, record);
        sdlang = sink.take();
        json = nlohmann::ordered_json::array();
        for (const SerializedNode& record : records)
            json.push_back(serializedNodeToJson(record));
        jsonText = json.dump();
    }
};

const Data& data()
{
    // Built on the first call and then shared. The benchmarks call data() ahead of their loops,
    // which keeps this costly setup out of the measured time even when a benchmark function is
    // entered several times.
    static const Data instance;
    return instance;
}

// Call it after the timed loop, with the bytes handled by one iteration. Ten iterations, for
// instance, report 1,000,000 records.
void finish(benchmark::State& state, std::size_t bytes)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(state.iterations() * recordCount);
}

void BM_SDLangWrite(benchmark::State& state)
{
    const Data& d = data();
    for (auto _ : state) {
        // A new sink each time, so growing the text from empty is part of the measured cost.
        StringOutputSink sink;
        for (const SerializedNode& record : d.records)
            serializeNodeToSDLang(sink, record);
        benchmark::DoNotOptimize(sink.text().size());
    }
    finish(state, d.sdlang.size());
}

void BM_SDLangRead(benchmark::State& state)
{
    const Data& d = data();
    for (auto _ : state) {
        // A fresh factory each time: loading a library meets its texts for the first time.
        StringFactory strings;
        AutoYielder yielder;
        std::size_t fields = 0;
        // The callback only adds up field counts, which keeps the result in use at little cost;
        // with 15 fields a record, a full read comes to 1,500,000.
        deserializeNodesFromSDLang(
            d.sdlang, "bench.sdl", [&](const SerializedNode& record) { fields += record.fields.size(); }, yielder,
            strings);
        benchmark::DoNotOptimize(fields);
    }
    finish(state, d.sdlang.size());
}

void BM_JsonDump(benchmark::State& state)
{
    const Data& d = data();
    for (auto _ : state)
        benchmark::DoNotOptimize(d.json.dump().size());
    finish(state, d.jsonText.size());
}

void BM_JsonParse(benchmark::State& state)
{
    const Data& d = data();
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::json::parse(d.jsonText).size());
    finish(state, d.jsonText.size());
}

BENCHMARK(BM_SDLangWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SDLangRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonParse)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quillo

BENCHMARK_MAIN();
