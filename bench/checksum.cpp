// Strong checksum throughput against the openssl command on the same file,
// and weak checksums per second over many small files.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/runtime/EventLoop.h"
#include "core/runtime/Task.h"
#include "filesystem/checksum/Checksum.h"
#include "tests/support/LoopTest.h"

namespace {

using namespace quillo;
using Clock = std::chrono::steady_clock;

// Times a strong checksum of one 1 GiB file, computed in process and by an openssl child process,
// and a weak checksum of many small files. The benchmarks share one lazily built set of generated
// files, which files() hands out. Each calls files() before its timing loop, so that writing the
// data is not measured. Digests travel as hex strings, which lets the two implementations be
// compared directly as well as timed.
constexpr std::uint64_t bigFileSize = 1ull << 30;
constexpr int smallFileCount = 10000;

using test::runInLoop;

// The generated files, made once and removed at exit.
struct Files {
    std::filesystem::path folder;
    std::filesystem::path big;
    std::vector<URL> small;

    Files()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillo-bench-checksum-XXXXXX").string();
        // mkdtemp replaces the X's in place, so pattern holds the real folder name only after this
        // call.
        if (!::mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
        big = folder / "big.bin";
        writeBig();
        std::filesystem::create_directory(folder / "small");
        // The fixed seed gives the same sizes and contents on every run, which keeps results
        // comparable. Sizes run from 512 to 49,663 bytes.
        std::mt19937 random(11);
        std::string content;
        for (int i = 0; i < smallFileCount; ++i) {
            content.resize(512 + random() % (48 * 1024));
            for (auto& c : content)
                c = static_cast<char>(random());
            auto path = folder / "small" / std::string("f").append(std::to_string(i));
            FILE* out = std::fopen(path.c_str(), "wb");
            std::fwrite(content.data(), 1, content.size(), out);
            std::fclose(out);
            small.push_back(URL::fromNativePath(path));
        }
    }
    ~Files()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    void writeBig() const
    {
        int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::uint64_t> block(1 << 17); // 1 MiB
        // The xorshift steps below need a nonzero state: from zero they would yield zeros forever.
        std::uint64_t state = 0x9E3779B97F4A7C15ull;
        // 1 GiB in 1 MiB blocks makes exactly 1024 writes; a bigFileSize that is no multiple of
        // the block would be overshot.
        for (std::uint64_t written = 0; written < bigFileSize; written += block.size() * 8) {
            for (auto& word : block) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                word = state;
            }
            // A short write aborts too, since the throughput figures assume the full size.
            if (::write(fd, block.data(), block.size() * 8) != static_cast<ssize_t>(block.size() * 8))
                std::abort();
        }
        ::close(fd);
    }
};

Files& files()
{
    static Files made;
    return made;
}

std::string ourDigest()
{
    std::string hex;
    // hex is filled by reference and returned next, so runInLoop must not return before the lambda
    // has ended.
    runInLoop([&] { hex = toHex(calculateChecksum(URL::fromNativePath(files().big))); });
    return hex;
}

std::string opensslDigest()
{
    std::string command = "openssl dgst -sha512-224 -r '" + files().big.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    char line[256] = {};
    std::string output = pipe && std::fgets(line, sizeof line, pipe) ? line : "";
    if (pipe)
        ::pclose(pipe);
    // With -r the digest comes first, then a space and the file name. If openssl gave no output,
    // the result is empty.
    return output.substr(0, output.find(' '));
}

// Wall time of the whole action; for openssl that includes starting the process.
double secondsOf(const std::function<void()>& action)
{
    auto start = Clock::now();
    action();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void strongChecksum1GiB(benchmark::State& state)
{
    files();
    std::string digest;
    for (auto _ : state)
        digest = ourDigest();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bigFileSize));
    state.SetLabel(digest.substr(0, 16));
}
BENCHMARK(strongChecksum1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void opensslDgst1GiB(benchmark::State& state)
{
    files();
    std::string digest;
    for (auto _ : state)
        digest = opensslDigest();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bigFileSize));
    state.SetLabel(digest.substr(0, 16));
}
// Real time matters here: the hashing runs in a child process, whose CPU time is not this
// thread's.
BENCHMARK(opensslDgst1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Both in turns, best of each; "ratio" is our throughput over openssl's.
void strongChecksumVersusOpenssl(benchmark::State& state)
{
    files();
    double ours = 1e9;
    double theirs = 1e9;
    bool equal = true;
    for (auto _ : state) {
        std::string a, b;
        ours = std::min(ours, secondsOf([&] { a = ourDigest(); }));
        theirs = std::min(theirs, secondsOf([&] { b = opensslDigest(); }));
        // 224 bits make 56 hex digits; the length check keeps two empty results from counting as
        // equal. One mismatch leaves the flag false for good.
        equal = equal && a == b && a.size() == 56;
    }
    state.counters["ours_MiB_per_s"] = 1024.0 / ours;
    state.counters["openssl_MiB_per_s"] = 1024.0 / theirs;
    // Both hash the same bytes, so the times divide inversely: 2 s for openssl against 1 s for
    // ours gives 2.
    state.counters["ratio"] = theirs / ours;
    state.counters["digests_equal"] = equal ? 1 : 0;
}
BENCHMARK(strongChecksumVersusOpenssl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void weakChecksums10kFiles(benchmark::State& state)
{
    const auto& urls = files().small;
    for (auto _ : state) {
        // One loop run covers all the files, so its setup cost is spread over the batch.
        runInLoop([&] {
            for (const auto& url : urls)
                benchmark::DoNotOptimize(calculateWeakChecksum(url));
        });
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * urls.size()));
    state.counters["files_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * urls.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(weakChecksums10kFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
