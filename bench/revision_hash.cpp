// Revision id hashing throughput, against the openssl command hashing the
// same canonical byte stream from a file in the same run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/text/Hex.h"
#include "librarybase/revision/LibraryRevision.h"
#include "librarybase/revision/RevisionStream.h"

namespace {

using namespace quillo;
using Clock = std::chrono::steady_clock;

constexpr int nodeCount = 300'000;

NodeID idOf(int n) { return NodeID::fromString(fmt::format("1{:025d}", n)); }

// Writes the stream to a file and counts the bytes handed to it; the throughput figures are based
// on that count.
class FileSink final : public ByteSink {
public:
    explicit FileSink(const std::filesystem::path& path) : m_out(path, std::ios::binary) {}
    void write(const std::uint8_t* data, std::size_t size) override
    {
        m_out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        m_bytes += size;
    }
    std::uint64_t bytes() const { return m_bytes; }

private:
    std::ofstream m_out;
    std::uint64_t m_bytes = 0;
};

// A library-sized revision of file-like nodes, and its byte stream on disk.
struct Fixture {
    LibraryRevision revision;
    std::filesystem::path file;
    std::uint64_t bytes = 0;

    // Builds the nodes in memory, then writes the same revision to disk, so that one side can hash
    // the objects and the other the file.
    Fixture()
    {
        std::vector<SerializedNode> nodes;
        nodes.reserve(nodeCount);
        for (int i = 0; i < nodeCount; ++i) {
            SerializedNode node;
            node.type = Text("file");
            node.version_ = 3;
            node.id = idOf(i);
            // The fields mix text, integer, date, list and floating-point values, so the hashing
            // goes through several kinds of value and not just one.
            node.fields = SharedArray<SerializedNodeField>({
                {Text("caption"), SerializedValue(fmt::format("IMG_{:06}.JPG taken on a sunny day", i))},
                {Text("flags"), SerializedValue(std::int64_t{i % 7})},
                {Text("importTime"), SerializedValue(LocalDateTime(637'000'000'000'000'000 + i, 36'000'000'000))},
                {Text("keywords"), SerializedValue(std::vector<Text>{Text("holiday"), Text("sea")})},
                {Text("rating"), SerializedValue(0.5 * (i % 5))},
                {Text("versions"), SerializedValue(std::vector<NodeID>{idOf(i + 1), idOf(i + 2)})},
            });
            nodes.push_back(std::move(node));
        }
        revision.info.headers = SharedArray<RevisionHeader>({RevisionHeader{Text("Host"), Text("bench")}});
        revision.nodes = SharedArray<SerializedNode>(std::move(nodes));
        // The process id keeps runs going on at the same time from overwriting each other's file.
        file = std::filesystem::temp_directory_path() / fmt::format("quillo-bench-revision-{}.bin", ::getpid());
        FileSink sink(file);
        RevisionStreamWriter writer(sink);
        // Info, node count, then the nodes in order: the digests can match only if this is the
        // very sequence that computeRevisionID hashes.
        writer.add(revision.info);
        writer.add(static_cast<std::uint64_t>(revision.nodes.size()));
        for (const SerializedNode& node : revision.nodes)
            writer.add(node);
        // Must come before the byte count is read, so that nothing held back by the writer is
        // missed. The sink then closes its file when the constructor ends, before openssl opens
        // it.
        writer.flush();
        bytes = sink.bytes();
    }
    ~Fixture() { std::filesystem::remove(file); }
};

// Built on the first call and shared by both benchmarks, so 300,000 nodes are made only once.
Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

// Hashes the nodes in memory, so the time includes serializing them but no file access.
std::string ourDigest() { return toHex(computeRevisionID(fixture().revision.info, fixture().revision.nodes.span()).bytes); }

// Runs openssl through a shell, so its time includes starting the process and reading the file. If
// the command can't be started or prints nothing, the result is an empty string.
std::string opensslDigest()
{
    const std::string command = "openssl dgst -sha512 -r '" + fixture().file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    char line[256] = {};
    std::string output = pipe && std::fgets(line, sizeof line, pipe) ? line : "";
    if (pipe)
        ::pclose(pipe);
    // With -r the line is the digest, a space and then the file name, so the text before the first
    // space is the digest.
    return output.substr(0, output.find(' '));
}

double secondsOf(const std::function<void()>& action)
{
    const auto start = Clock::now();
    action();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void revisionIdHash(benchmark::State& state)
{
    // Builds the fixture before timing starts; otherwise the first iteration would pay for it.
    fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(ourDigest());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().bytes));
}
BENCHMARK(revisionIdHash)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Both in turns, best of each; "ratio" is our throughput over openssl's.
void revisionIdVersusOpenssl(benchmark::State& state)
{
    fixture();
    // Larger than any real time in seconds, so the first pass replaces it.
    double ours = 1e9;
    double theirs = 1e9;
    bool equal = true;
    for (auto _ : state) {
        std::string a, b;
        // Taking turns within each iteration exposes both sides to much the same machine load, and
        // keeping the minimum drops passes that were disturbed.
        ours = std::min(ours, secondsOf([&] { a = ourDigest(); }));
        theirs = std::min(theirs, secondsOf([&] { b = opensslDigest(); }));
        // The length check matters when both strings are empty or cut short: they would be equal
        // without proving anything. One mismatch keeps the result false for good.
        equal = equal && a == b && a.size() == 128;
    }
    const double mebibytes = static_cast<double>(fixture().bytes) / (1024.0 * 1024.0);
    state.counters["stream_MiB"] = mebibytes;
    state.counters["ours_MiB_per_s"] = mebibytes / ours;
    state.counters["openssl_MiB_per_s"] = mebibytes / theirs;
    // The stream size cancels out of the two throughputs, leaving the times: 0.5 s for ours and
    // 0.6 s for theirs gives 1.2, so above 1 means ours is faster.
    state.counters["ratio"] = theirs / ours;
    state.counters["digests_equal"] = equal ? 1 : 0;
}
// Wall time is needed because openssl works in another process, whose CPU time isn't charged to
// this one.
BENCHMARK(revisionIdVersusOpenssl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);

} // namespace

BENCHMARK_MAIN();
