#include <gtest/gtest.h>

#include "CrashTrial.h"
#include "support/KillSeed.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace quillo::test {
namespace {

// Started again as the child of a trial, this program writes until killed.
const bool crashChildChecked = (crash::runChildIfAsked(), true);

TEST(ColumnStoreCrash, EveryRowReadsAsAFlushedValueOrFreeAfterAKill)
{
    ASSERT_TRUE(crashChildChecked);
    const std::uint64_t seed = killTestSeed();
    std::mt19937_64 random(seed);
    std::uint64_t rounds = 0;
    LogCapture log;
    const auto rowCutByAKill = [&] { return log.contains("because it was not written properly in a previous run"); };
    // Six trials, and more until one kill has cut a row in the middle.
    for (int trial = 0; trial < 6 || (trial < 40 && !rowCutByAKill()); ++trial) {
        SCOPED_TRACE(trial);
        TempDir dir;
        auto delay = std::chrono::microseconds(20'000 + random() % 180'000);
        auto outcome = crash::runTrial({"column_store_crash_child"}, dir.path() / "store",
                                       seed + static_cast<std::uint64_t>(trial), delay);
        EXPECT_EQ(outcome.failure, "");
        rounds += outcome.reportedRounds;
    }
    EXPECT_GT(rounds, 0u);
    // Rows being written when the child was killed are discarded.
    EXPECT_TRUE(rowCutByAKill());
}

} // namespace
} // namespace quillo::test
