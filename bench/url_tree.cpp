// URL tree: lookups of existing and of new URLs, and text forms.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "filesystem/url/URLNode.h"

namespace {

using namespace quillo;

// Has to divide lookupsPerRun evenly: 1,000,000 / 100,000 gives 10 rounds per iteration. With a
// remainder the integer division would run fewer lookups than the benchmarks report as items
// processed.
constexpr int batchSize = 100000;
constexpr int lookupsPerRun = 1000000;

// Library-like URLs: 100 events of 1,000 files below a few fixed folders.
std::vector<URL> makeURLs(const std::string& root, int count)
{
    std::vector<URL> urls;
    urls.reserve(count);
    for (int i = 0; i < count; ++i) {
        // The index picks both folder and file: i = 1234 gives "Event%20" with 1 and the name
        // IMG_101234.JPG. Adding 100000 keeps the number at six digits for the whole batch. The
        // space is written percent-encoded because the text goes through URLPath::parse.
        URLPath path = URLPath::parse("/home/user/Pictures/" + root + "/2024/Event%20" + std::to_string(i / 1000) +
                                      "/IMG_" + std::to_string(100000 + i) + ".JPG");
        urls.emplace_back("file", "", std::move(path));
    }
    return urls;
}

void lookupExisting(benchmark::State& state)
{
    std::vector<URL> urls = makeURLs("existing", batchSize);
    // Each URL is looked up once before timing starts, so that the timed rounds ask for URLs that
    // have been seen already.
    for (const auto& url : urls)
        urlNode(url);
    for (auto _ : state) {
        for (int round = 0; round < lookupsPerRun / batchSize; ++round) {
            for (const auto& url : urls)
                benchmark::DoNotOptimize(urlNode(url));
        }
    }
    state.SetItemsProcessed(state.iterations() * lookupsPerRun);
}
BENCHMARK(lookupExisting)->Unit(benchmark::kMillisecond);

void lookupNew(benchmark::State& state)
{
    // Counts on across rounds and iterations, so that each batch gets a root folder of its own.
    // Three iterations of 10 rounds use "new-0" to "new-29"; a repeated root would turn the round
    // into lookups of known URLs.
    int run = 0;
    for (auto _ : state) {
        for (int round = 0; round < lookupsPerRun / batchSize; ++round) {
            // Building 100,000 URLs is kept off the clock. The vector is local to the round, so
            // its destruction falls after ResumeTiming and is counted.
            state.PauseTiming();
            std::vector<URL> urls = makeURLs("new-" + std::to_string(run++), batchSize);
            state.ResumeTiming();
            for (const auto& url : urls)
                benchmark::DoNotOptimize(urlNode(url));
        }
    }
    state.SetItemsProcessed(state.iterations() * lookupsPerRun);
}
// The iteration count is fixed because each iteration asks for a million further URLs; left to
// itself the library would choose the count by elapsed time.
BENCHMARK(lookupNew)->Unit(benchmark::kMillisecond)->Iterations(3);

void nativePathLookup(benchmark::State& state)
{
    std::vector<std::filesystem::path> paths;
    // Same shape as in makeURLs, but with a plain space, since these are file system paths and not
    // URL text. They are built before the loop, so the timed call covers the step from path to
    // node.
    for (int i = 0; i < batchSize; ++i)
        paths.emplace_back("/home/user/Pictures/native/2024/Event " + std::to_string(i / 1000) + "/IMG_" +
                           std::to_string(100000 + i) + ".JPG");
    for (auto _ : state) {
        for (int round = 0; round < lookupsPerRun / batchSize; ++round) {
            for (const auto& path : paths)
                benchmark::DoNotOptimize(urlNode(path));
        }
    }
    state.SetItemsProcessed(state.iterations() * lookupsPerRun);
}
BENCHMARK(nativePathLookup)->Unit(benchmark::kMillisecond);

void toText(benchmark::State& state)
{
    // The nodes are obtained up front, which leaves only the conversion to text inside the timed
    // loop.
    std::vector<URLNode> nodes;
    for (const auto& url : makeURLs("text", batchSize))
        nodes.push_back(urlNode(url));
    // Summing the lengths makes each string's result count, so one DoNotOptimize after the loop is
    // enough to keep the conversions alive.
    std::size_t length = 0;
    for (auto _ : state) {
        for (int round = 0; round < lookupsPerRun / batchSize; ++round) {
            for (const auto& node : nodes)
                length += node.toString().size();
        }
    }
    benchmark::DoNotOptimize(length);
    state.SetItemsProcessed(state.iterations() * lookupsPerRun);
}
BENCHMARK(toText)->Unit(benchmark::kMillisecond);

void childLookup(benchmark::State& state)
{
    URLNode folder = parseURLNode("file:///home/user/Pictures/children");
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i)
        names.push_back("IMG_" + std::to_string(i) + ".JPG");
    // Asks for each child once before timing, so the loop measures repeated lookups below one
    // folder: 1,000 rounds of 1,000 names per iteration.
    for (const auto& name : names)
        getChild(folder, name);
    for (auto _ : state) {
        for (int round = 0; round < lookupsPerRun / 1000; ++round) {
            for (const auto& name : names)
                benchmark::DoNotOptimize(getChild(folder, name));
        }
    }
    state.SetItemsProcessed(state.iterations() * lookupsPerRun);
}
BENCHMARK(childLookup)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
