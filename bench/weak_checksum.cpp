// Weak checksums per second over 10,000 small files: one call per file, the
// batch call, and a plain single-threaded loop (open, fstat, up to three
// preads, MD5, close) over the same files in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "core/runtime/EventLoop.h"
#include "core/runtime/Task.h"
#include "filesystem/checksum/Checksum.h"
#include "tests/support/LoopTest.h"

namespace {

using namespace quillo;
using Clock = std::chrono::steady_clock;

constexpr int fileCount = 10000;

using test::runInLoop;

// 512 bytes to 48 KiB each, so both the whole-file and the sampled layout
// occur. Made once and removed at exit.
struct Files {
    std::filesystem::path folder;
    std::vector<std::filesystem::path> paths;
    std::vector<URL> urls;

    Files()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillo-bench-weak-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
        std::mt19937 random(11);
        std::string content;
        for (int i = 0; i < fileCount; ++i) {
            content.resize(512 + random() % (48 * 1024));
            for (auto& c : content)
                c = static_cast<char>(random());
            std::string name = "f";
            name += std::to_string(i);
            auto path = folder / name;
            FILE* out = std::fopen(path.c_str(), "wb");
            if (!out || std::fwrite(content.data(), 1, content.size(), out) != content.size())
                std::abort();
            std::fclose(out);
            paths.push_back(path);
            urls.push_back(URL::fromNativePath(path));
        }
    }
    ~Files()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

Files& files()
{
    static Files made;
    return made;
}

const EVP_MD* md5()
{
    static const EVP_MD* const fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return fetched;
}

// The same bytes as the weak checksum: size, then the whole file up to three
// 4 KiB samples, else samples at the start, the middle and the end.
WeakChecksum plainWeakChecksum(const std::filesystem::path& path)
{
    constexpr std::uint64_t sample = 4096;
    WeakChecksum result{};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        std::abort();
    auto size = static_cast<std::uint64_t>(st.st_size);
    unsigned char buffer[8 + 3 * sample];
    for (int i = 0; i < 8; ++i)
        buffer[i] = static_cast<unsigned char>(size >> (8 * i));
    std::size_t length = 8;
    auto readAt = [&](std::uint64_t offset, std::size_t count) {
        if (::pread(fd, buffer + length, count, static_cast<off_t>(offset)) != static_cast<ssize_t>(count))
            std::abort();
        length += count;
    };
    if (size > 3 * sample) {
        readAt(0, sample);
        readAt(size / 2 - sample / 2, sample);
        readAt(size - sample, sample);
    } else if (size > 0) {
        readAt(0, static_cast<std::size_t>(size));
    }
    ::close(fd);
    unsigned int digestLength = 0;
    if (EVP_Digest(buffer, length, result.data(), &digestLength, md5(), nullptr) != 1)
        std::abort();
    return result;
}

std::vector<WeakChecksum> plainLoop()
{
    std::vector<WeakChecksum> sums;
    sums.reserve(fileCount);
    for (const auto& path : files().paths)
        sums.push_back(plainWeakChecksum(path));
    return sums;
}

std::vector<WeakChecksum> oneCallPerFile()
{
    std::vector<WeakChecksum> sums;
    sums.reserve(fileCount);
    runInLoop([&] {
        for (const auto& url : files().urls)
            sums.push_back(calculateWeakChecksum(url));
    });
    return sums;
}

std::vector<WeakChecksum> batchCall()
{
    std::vector<WeakChecksum> sums;
    runInLoop([&] {
        for (auto& result : calculateWeakChecksums(files().urls))
            sums.push_back(result.checksum.value_or(WeakChecksum{}));
    });
    return sums;
}

double secondsOf(const std::function<void()>& action)
{
    auto start = Clock::now();
    action();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Each iteration times the three in turn; counters are medians in files per
// second, and each "ratio" is ours over the plain loop's.
void weakChecksumVersusPlainLoop(benchmark::State& state)
{
    files();
    plainLoop(); // page cache
    std::vector<double> plainTimes, singleTimes, batchTimes;
    bool equal = true;
    for (auto _ : state) {
        std::vector<WeakChecksum> plain, single, batch;
        plainTimes.push_back(secondsOf([&] { plain = plainLoop(); }));
        singleTimes.push_back(secondsOf([&] { single = oneCallPerFile(); }));
        batchTimes.push_back(secondsOf([&] { batch = batchCall(); }));
        equal = equal && plain == single && plain == batch;
    }
    double plainRate = fileCount / median(plainTimes);
    double singleRate = fileCount / median(singleTimes);
    double batchRate = fileCount / median(batchTimes);
    state.counters["plain_files_per_s"] = plainRate;
    state.counters["single_files_per_s"] = singleRate;
    state.counters["batch_files_per_s"] = batchRate;
    state.counters["single_ratio"] = singleRate / plainRate;
    state.counters["batch_ratio"] = batchRate / plainRate;
    state.counters["checksums_equal"] = equal ? 1 : 0;
}
BENCHMARK(weakChecksumVersusPlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

BENCHMARK_MAIN();
