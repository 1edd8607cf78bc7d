// Kill trials of the column store, hundreds at a time: a child process
// writes, frees and flushes rows until it gets SIGKILL at a random moment;
// the store is then reopened and every row checked (see CrashTrial.h).
// Usage: bench_column_store_crash [trials, default 200]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "tests/base/columnstore/CrashTrial.h"

int main(int argc, char** argv)
{
    using namespace quillo::test;
    crash::runChildIfAsked();
    const int trials = argc > 1 ? std::atoi(argv[1]) : 200;
    quillo::setLogLevel(quillo::LogLevel::error);

    std::string pattern = (std::filesystem::temp_directory_path() / "quillo-crash-columnstore-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return 2;
    const std::filesystem::path root = pattern;
    std::mt19937 random(20261217);
    int failures = 0;
    std::uint64_t rounds = 0, discarded = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int trial = 0; trial < trials; ++trial) {
        auto folder = root / std::to_string(trial);
        auto delay = std::chrono::microseconds(1'000 + random() % 400'000);
        auto outcome = crash::runTrial({"column_store_crash_child"}, folder, 7000 + static_cast<std::uint64_t>(trial), delay);
        rounds += outcome.reportedRounds;
        discarded += outcome.discardedRows;
        if (!outcome.failure.empty()) {
            ++failures;
            std::printf("trial %d (seed %d, kill after %lld us): %s\n", trial, 7000 + trial,
                        static_cast<long long>(delay.count()), outcome.failure.c_str());
        }
        std::filesystem::remove_all(folder);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d trials in %.1f s: %d failed; %llu flushed rounds before the kills, %llu rows discarded on reopening\n",
                trials, seconds, failures, static_cast<unsigned long long>(rounds), static_cast<unsigned long long>(discarded));
    std::filesystem::remove_all(root);
    return failures == 0 ? 0 : 1;
}
