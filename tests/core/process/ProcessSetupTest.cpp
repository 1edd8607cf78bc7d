/*
 * Checks the open-file limit the process gives itself and the reports it prints when it dies.
 * chooseFileLimit() is tested on plain numbers, setProcessLimits() on the real limit of the test
 * process, and the fatal reports in death tests, where a child process crashes and its error
 * output is matched.
 */
#include <csignal>
#include <cstdint>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "core/Assert.h"
#include "core/process/ProcessSetup.h"
#include "support/LogCapture.h"

namespace quillo {
namespace {

struct LimitCase {
    rlim_t soft;
    rlim_t hard;
    rlim_t chosen; // 0: left alone
};

TEST(ProcessLimits, RaisesTheSoftLimitTo4096WithinTheHardLimit)
{
    // With 1024 of 2048 the hard limit caps the goal of 4096; 8192 is already above the goal, so
    // nothing is to change.
    for (auto c : {LimitCase{1024, 524288, 4096}, LimitCase{1024, 2048, 2048}, LimitCase{8192, 524288, 0},
                   LimitCase{4096, 4096, 0}, LimitCase{256, RLIM_INFINITY, 4096}})
        EXPECT_EQ(chooseFileLimit(c.soft, c.hard), c.chosen) << c.soft << " of " << c.hard;
}

TEST(ProcessLimits, SetProcessLimitsRaisesTheRealLimit)
{
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit lowered = before;
    // Only the soft limit is lowered: without privileges a process cannot raise its hard limit
    // again.
    lowered.rlim_cur = std::min<rlim_t>(1024, before.rlim_max);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

    setProcessLimits();

    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, std::min<rlim_t>(4096, before.rlim_max));
    EXPECT_EQ(after.rlim_max, before.rlim_max);
    // The limit belongs to the whole process, so later tests would inherit it.
    setrlimit(RLIMIT_NOFILE, &before);
}

TEST(FatalReportDeathTest, FailedCheckReportsALogicErrorWithFileLineAndStack)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(QUILLO_ASSERT(1 + 1 == 3, "Arithmetic is broken"),
                 "An unrecoverable logic error was encountered: Arithmetic is broken(.|\n)*"
                 "File: .*ProcessSetupTest.cpp(.|\n)*Line: [0-9]+(.|\n)*Callstack:");
}

TEST(FatalReportDeathTest, SegmentationFaultReportsTheFailingAddress)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The volatile address and write keep the compiler from dropping the store; 0x10 must appear
    // padded to 16 digits.
    EXPECT_DEATH(
        {
            setupErrorHandling();
            volatile std::uintptr_t address = 0x10;
            volatile int* bad = reinterpret_cast<volatile int*>(address);
            *bad = 1;
        },
        "An unrecoverable segmentation fault was encountered\\.(.|\n)*"
        "Failing address: 0x0000000000000010(.|\n)*Callstack:");
}

// The pattern asks for the first line alone, since reading the details is what faults.
TEST(FatalReportDeathTest, FaultInsideTheReportAbortsInsteadOfLooping)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The handler is given signal information it cannot read, so it faults
    // while reporting; returning from the nested fault would re-run the
    // faulting read forever, so the process must end instead.
    EXPECT_DEATH(
        {
            setupErrorHandling();
            struct sigaction installed {};
            sigaction(SIGSEGV, nullptr, &installed);
            installed.sa_sigaction(SIGSEGV, reinterpret_cast<siginfo_t*>(0x8), nullptr);
        },
        "An unrecoverable segmentation fault was encountered\\.");
}

} // namespace
} // namespace quillo
