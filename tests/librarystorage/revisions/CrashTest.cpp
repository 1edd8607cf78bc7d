// A child process storing HEAD revisions is killed at random moments; every
// reopen finds a HEAD that loads and matches its id.
#include <cstdlib>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "tests/librarystorage/revisions/CrashTrial.h"
#include "tests/support/KillSeed.h"
#include "tests/support/TempDir.h"

namespace quillo {
namespace {

constexpr const char* childVariable = "QUILLO_REVISION_CRASH_FOLDER";

// Runs only as the child of the test below.
TEST(RevisionCrashChild, StoresHeadsUntilKilled)
{
    const char* folder = std::getenv(childVariable);
    if (!folder)
        GTEST_SKIP() << "runs as the child of RevisionCrashTest";
    test::storeHeadsUntilKilled(folder, 50);
}

TEST(RevisionCrashTest, EveryReopenHasAHeadThatLoads)
{
    test::TempDir temp;
    const auto folder = temp.path() / ".revs";
    ::setenv(childVariable, folder.c_str(), 1);
    std::mt19937_64 random(test::killTestSeed());
    int withHead = 0;
    for (int trial = 0; trial < 5; ++trial) {
        const pid_t child = test::spawnChild(
            {"revision-crash-child", "--gtest_filter=RevisionCrashChild.StoresHeadsUntilKilled"});
        // The first child runs until it has made a HEAD, however slow the machine.
        for (int wait = 0; trial == 0 && wait < 1000 && !std::filesystem::exists(folder / "HEAD"); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution(50, 250)(random)));
        test::killChild(child);
        bool hadHead = false;
        EXPECT_EQ(test::checkReopened(folder, &hadHead), "") << "trial " << trial;
        withHead += hadHead ? 1 : 0;
    }
    ::unsetenv(childVariable);
    EXPECT_GT(withHead, 0);
}

} // namespace
} // namespace quillo
