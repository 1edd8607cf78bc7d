#include "librarystorage/registry/LibraryTaskScheduler.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/runtime/Task.h"
#include "tests/support/LoopTest.h"

namespace quillo::registry {
namespace {

using namespace std::chrono_literals;
using test::runOnVirtualTime;

struct Run {
    LibraryTaskKind kind;
    std::filesystem::path library;
    Duration at;  // since the test's start
    bool manual;
    bool canceled;
};

// A scheduler whose work records each run; "work" lets a test make a task take time.
class Recorder {
public:
    Recorder()
        : m_start(currentTime()),
          scheduler([this](LibraryTaskKind kind, const std::filesystem::path& library, Activity::Context& context,
                           bool manual) {
              Duration begun = currentTime() - m_start;
              bool canceled = false;
              if (work)
                  canceled = work(kind, context);
              runs.push_back(Run{kind, library, begun, manual, canceled});
          })
    {
    }

    Duration elapsed() const { return currentTime() - m_start; }

    std::function<bool(LibraryTaskKind, Activity::Context&)> work;
    std::vector<Run> runs;

private:
    MonoTime m_start;

public:
    LibraryTaskScheduler scheduler;
};

// Keeps working in checkpointed steps until cancelled or the time is used up.
bool busyFor(Activity::Context& context, Duration total)
{
    for (Duration spent{}; spent < total; spent += 100ms) {
        if (context.checkpoint().canceled)
            return true;
        sleepUninterruptible(100ms);
    }
    return false;
}

const std::filesystem::path libA = "/libraries/A";
const std::filesystem::path libB = "/libraries/B";

TEST(LibraryTaskTest, TriggerTimeIsTheEarlierOfLastRequestPlusDelayAndFirstRequestPlusTimeout)
{
    MonoTime t0{};
    struct Case {
        Duration delay, timeout, sinceFirst;
        Duration expected;
    } cases[] = {
        {10s, 300s, 0s, 10s},
        {10s, 300s, 8s, 18s},
        {10s, 300s, 295s, 300s},
        {0s, 0s, 5s, 0s},
        {100ms, durationMax, 1s, 1100ms},
    };
    for (const Case& c : cases) {
        LibraryTask task{LibraryTaskKind::scan, libA, c.delay, c.timeout, t0 + c.sinceFirst, t0};
        EXPECT_EQ(task.triggerTime() - t0, c.expected) << c.delay.count() << " " << c.sinceFirst.count();
    }
}

TEST(LibraryTaskTest, EqualityAndHashCoverEveryField)
{
    LibraryTask base{LibraryTaskKind::scan, libA, 1s, 2s, MonoTime{3s}, MonoTime{4s}};
    EXPECT_EQ(base, base);
    EXPECT_EQ(hashValue(base), hashValue(LibraryTask(base)));
    std::vector<LibraryTask> others(6, base);
    others[0].kind = LibraryTaskKind::organize;
    others[1].library = libB;
    others[2].delay = 5s;
    others[3].timeout = 5s;
    others[4].nudgeTime = MonoTime{5s};
    others[5].initialNudgeTime = MonoTime{5s};
    for (const LibraryTask& other : others) {
        EXPECT_NE(other, base);
        EXPECT_NE(hashValue(other), hashValue(base));
    }
}

TEST(LibraryTaskSchedulerTest, RequestsMergeAndRunOnceAfterTheLastDelay)
{
    runOnVirtualTime([] {
        Recorder r;
        for (int i = 0; i < 3; ++i) {
            r.scheduler.schedule(LibraryTaskKind::storeRevision, libA, 10s, 5min);
            if (i < 2)
                sleep(4s);
        }
        sleep(9s);
        EXPECT_TRUE(r.runs.empty());
        sleep(2s);
        ASSERT_EQ(r.runs.size(), 1u);
        EXPECT_EQ(r.runs[0].at, 18s);
        EXPECT_EQ(r.runs[0].library, libA);
        EXPECT_FALSE(r.runs[0].manual);
        EXPECT_TRUE(r.scheduler.pendingTasks().empty());
        r.scheduler.shutdown();
    });
}

TEST(LibraryTaskSchedulerTest, EndlessRequestsRunAtTheTimeoutAfterTheFirst)
{
    runOnVirtualTime([] {
        Recorder r;
        while (r.elapsed() < 6min) {
            r.scheduler.schedule(LibraryTaskKind::storeRevision, libA, 10s, 5min);
            sleep(4s);
        }
        ASSERT_FALSE(r.runs.empty());
        EXPECT_EQ(r.runs[0].at, 5min);
        EXPECT_EQ(r.runs.size(), 1u);
        r.scheduler.shutdown();
    });
}

TEST(LibraryTaskSchedulerTest, AMergeKeepsTheSmallerDelayAndTimeout)
{
    runOnVirtualTime([] {
        Recorder r;
        r.scheduler.schedule(LibraryTaskKind::storeRevision, libA, 10s, 5min);
        r.scheduler.schedule(LibraryTaskKind::storeRevision, libA, 2s, 1min);
        r.scheduler.schedule(LibraryTaskKind::storeRevision, libA, 10s, 5min);
        ASSERT_EQ(r.scheduler.pendingTasks().size(), 1u);
        EXPECT_EQ(r.scheduler.pendingTasks()[0].delay, 2s);
        EXPECT_EQ(r.scheduler.pendingTasks()[0].timeout, 1min);
        sleep(3s);
        ASSERT_EQ(r.runs.size(), 1u);
        EXPECT_EQ(r.runs[0].at, 2s);
        r.scheduler.shutdown();
    });
}

TEST(LibraryTaskSchedulerTest, AnImmediateRequestMakesThePendingTaskDueAtOnce)
{
    runOnVirtualTime([] {
        Recorder r;
        r.scheduler.schedule(LibraryTaskKind::updateFileRelations, libA, 100ms, 1s);
        sleep(50ms);
        r.scheduler.schedule(LibraryTaskKind::updateFileRelations, libA, 0s, 0s);
        sleep(1ms);
        ASSERT_EQ(r.runs.size(), 1u);
        EXPECT_EQ(r.runs[0].at, 50ms);
        sleep(2s);
        EXPECT_EQ(r.runs.size(), 1u);
        r.scheduler.shutdown();
    });
}

TEST(LibraryTaskSchedulerTest, APassVisitsTheKindsInOrderAndRunsOneTaskPerKind)
{
    runOnVirtualTime([] {
        Recorder r;
        r.scheduler.schedule(LibraryTaskKind::scan, libA, 0s, 0s);
        r.scheduler.schedule(LibraryTaskKind::scan, libB, 0s, 0s);
        r.scheduler.schedule(LibraryTaskKind::updateKeywords, libA, 0s, 0s);
        r.scheduler.schedule(LibraryTaskKind::sync, {}, 0s, 0s);
        sleep(1s);
        ASSERT_EQ(r.runs.size(), 4u);
        EXPECT_EQ(r.runs[0].kind, LibraryTaskKind::updateKeywords);
        EXPECT_EQ(r.runs[1].kind, LibraryTaskKind::scan);
        // One scan per pass: the second runs in the next pass, after the sync of this one.
        EXPECT_EQ(r.runs[2].kind, LibraryTaskKind::sync);
        EXPECT_EQ(r.runs[3].kind, LibraryTaskKind::scan);
        EXPECT_NE(r.runs[1].library, r.runs[3].library);
        r.scheduler.shutdown();
    });
}

TEST(LibraryTaskSchedulerTest, ARequestDuringItsOwnRunIsANewTask)
{
    runOnVirtualTime([] {
        Recorder r;
        bool again = true;
        r.work = [&](LibraryTaskKind, Activity::Context&) {
            if (std::exchange(again, false))
                r.scheduler.schedule(LibraryTaskKind::scan, libA, 5s, 30s);
            return false;
        };
        r.scheduler.schedule(LibraryTaskKind::scan, libA, 5s, 30s);
        sleep(20s);
        ASSERT_EQ(r.runs.size(), 2u);
        EXPECT_EQ(r.runs[0].at, 5s);
        EXPECT_EQ(r.runs[1].at, 10s);
        r.scheduler.shutdown();
    });
}

TEST(LibraryTaskSchedulerTest, SuspendCancelsTheRunningTaskAndResumeRunsItAgainOnce)
{
    runOnVirtualTime([] {
        Recorder r;
        r.work = [&](LibraryTaskKind, Activity::Context& context) { return busyFor(context, 10s); };
        r.scheduler.schedule(LibraryTaskKind::organize, libA, 5s, 30s);
        sleep(6s);
        r.scheduler.schedule(LibraryTaskKind::organize, libA, 5s, 30s);  // a twin, pending while it runs
        r.scheduler.suspend();
        ASSERT_EQ(r.runs.size(), 1u);
        EXPECT_TRUE(r.runs[0].canceled);
        sleep(1min);
        EXPECT_EQ(r.runs.size(), 1u);
        r.scheduler.resume();
        sleep(11s);
        ASSERT_EQ(r.runs.size(), 2u);
        EXPECT_FALSE(r.runs[1].canceled);
        EXPECT_EQ(r.runs[1].kind, LibraryTaskKind::organize);
        EXPECT_EQ(r.runs[1].at, 66s);
        sleep(1min);
        EXPECT_EQ(r.runs.size(), 2u);
        r.scheduler.shutdown();
    });
}

TEST(LibraryTaskSchedulerTest, SuspensionsNest)
{
    runOnVirtualTime([] {
        Recorder r;
        r.scheduler.suspend();
        r.scheduler.suspend();
        r.scheduler.schedule(LibraryTaskKind::scan, libA, 5s, 30s);
        r.scheduler.resume();
        sleep(1min);
        EXPECT_TRUE(r.runs.empty());
        r.scheduler.resume();
        sleep(1ms);
        ASSERT_EQ(r.runs.size(), 1u);
        EXPECT_EQ(r.runs[0].at, 1min);
        r.scheduler.shutdown();
    });
}

TEST(LibraryTaskSchedulerTest, ExecuteRunsAtOnceAndReplacesThePendingTwin)
{
    runOnVirtualTime([] {
        Recorder r;
        r.scheduler.schedule(LibraryTaskKind::organize, libA, 5s, 30s);
        r.scheduler.schedule(LibraryTaskKind::organize, libB, 5s, 30s);
        sleep(1s);
        r.scheduler.execute(LibraryTaskKind::organize, libA);
        ASSERT_EQ(r.runs.size(), 1u);
        EXPECT_TRUE(r.runs[0].manual);
        EXPECT_EQ(r.runs[0].at, 1s);
        EXPECT_EQ(r.scheduler.suspendCount(), 0);
        sleep(1min);
        ASSERT_EQ(r.runs.size(), 2u);
        EXPECT_EQ(r.runs[1].library, libB);
        EXPECT_EQ(r.runs[1].at, 5s);
        r.scheduler.shutdown();
    });
}

TEST(LibraryTaskSchedulerTest, ShutdownCancelsTheRunningTaskAndRunsNothingPending)
{
    runOnVirtualTime([] {
        Recorder r;
        r.work = [&](LibraryTaskKind, Activity::Context& context) { return busyFor(context, 10s); };
        r.scheduler.schedule(LibraryTaskKind::scan, libA, 0s, 0s);
        r.scheduler.schedule(LibraryTaskKind::organize, libA, 0s, 0s);
        sleep(1s);
        r.scheduler.schedule(LibraryTaskKind::export_, libA, 1s, 1s);
        r.scheduler.shutdown();
        ASSERT_EQ(r.runs.size(), 1u);
        EXPECT_TRUE(r.runs[0].canceled);
        sleep(1min);
        EXPECT_EQ(r.runs.size(), 1u);
        EXPECT_TRUE(r.scheduler.isShutDown());
    });
}

} // namespace
} // namespace quillo::registry
