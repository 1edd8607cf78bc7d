// An element with 20,000 attributes (a 160 KB document): parsed with them on
// the root and with the same attributes on a child element, and two such
// elements compared with the attributes in opposite orders.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "base/xml/XMLDocument.h"
#include "base/xml/XMLParser.h"

namespace quillo {
namespace {

constexpr int attributeCount = 20'000;

// The i-th of the distinct three-character names "a00", "a01", ..., "a0z",
// "a10", ...: a letter, then two letters or digits.
std::string attributeName(int i)
{
    constexpr std::string_view characters = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string name(3, 'a');
    name[2] = characters[static_cast<std::size_t>(i % 36)];
    name[1] = characters[static_cast<std::size_t>(i / 36 % 36)];
    name[0] = characters[static_cast<std::size_t>(10 + i / (36 * 36))];
    return name;
}

std::string attributes()
{
    std::string text;
    for (int i = 0; i < attributeCount; ++i)
        text += " " + attributeName(i) + "=\"1\"";
    return text;
}

const std::string& onRoot()
{
    static const std::string text = "<r" + attributes() + "><c/></r>";
    return text;
}

const std::string& onChild()
{
    static const std::string text = "<r><c" + attributes() + "/></r>";
    return text;
}

void parse(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) {
        XMLDocument document;
        benchmark::DoNotOptimize(parseXMLString(document, text, "bench.xml"));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetItemsProcessed(state.iterations() * attributeCount);
}

void BM_RootAttributesParse(benchmark::State& state) { parse(state, onRoot()); }
void BM_ChildAttributesParse(benchmark::State& state) { parse(state, onChild()); }

void BM_AttributesCompare(benchmark::State& state)
{
    XMLDocument forward, backward;
    for (int i = 0; i < attributeCount; ++i) {
        forward.rootNode().setAttribute(attributeName(i), "1");
        backward.rootNode().setAttribute(attributeName(attributeCount - 1 - i), "1");
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(forward.rootNode() == backward.rootNode());
    state.SetItemsProcessed(state.iterations() * attributeCount);
}

BENCHMARK(BM_RootAttributesParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChildAttributesParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AttributesCompare)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quillo

BENCHMARK_MAIN();
