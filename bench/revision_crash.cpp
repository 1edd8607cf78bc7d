// Crash trials of the folder revision store: a child process stores new
// HEAD revisions in a loop and is killed with SIGKILL at a random moment;
// every reopen must find a HEAD whose revision loads and matches its id.
//
//   bench_revision_crash [--trials N] [--items N]
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "tests/librarystorage/revisions/CrashTrial.h"

// The same program is both parent and child: the parent spawns, kills and checks once per trial.
// It exits with 0 if every reopen passed, 1 if any failed and 2 if there is no temporary folder.
int main(int argc, char** argv)
{
    using namespace quillo;
    // Matches the argument list given to spawnChild below, whose first entry takes the place of
    // the program name. Change both together.
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
        test::storeHeadsUntilKilled(argv[2], std::atoi(argv[3]));
    int trials = 200;
    int items = 200;
    // Options are read in pairs, so a last option without a value is ignored: "--trials 50
    // --items" leaves items at 200.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--trials")
            trials = std::atoi(argv[i + 1]);
        else if (option == "--items")
            items = std::atoi(argv[i + 1]);
    }

    std::string pattern = (std::filesystem::temp_directory_path() / "quillo-crash-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::fprintf(stderr, "Failed to create a temporary folder\n");
        return 2;
    }
    // All trials share this folder, so each child starts from whatever the earlier kills left
    // behind.
    const std::filesystem::path folder = std::filesystem::path(pattern) / ".revs";
    std::mt19937 random(std::random_device{}());
    int failures = 0;
    int withHead = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int trial = 0; trial < trials; ++trial) {
        const pid_t child = test::spawnChild({"revision-crash-child", "--child", folder.string(), std::to_string(items)});
        // Waits 5 to 150 ms, so the kill lands at varying points of the child's work.
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution(5'000, 150'000)(random)));
        test::killChild(child);
        bool hadHead = false;
        const std::string problem = test::checkReopened(folder, &hadHead);
        // Counted apart from failures, so the summary shows how many trials really had a HEAD to
        // check.
        withHead += hadHead ? 1 : 0;
        if (!problem.empty()) {
            ++failures;
            std::printf("trial %d: %s\n", trial, problem.c_str());
        }
    }
    std::size_t files = 0;
    // Counts names of 128 characters, the length of a SHA-512 digest in hex; other files are left
    // out.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files += entry.path().filename().string().size() == 128 ? 1 : 0;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d trials in %.1f s: %d failed, %d reopened with a HEAD, %zu revision files at the end\n", trials,
                seconds, failures, withHead, files);
    // A failed clean-up doesn't change the exit code.
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
    return failures == 0 ? 0 : 1;
}
