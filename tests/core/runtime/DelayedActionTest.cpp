/*
 * Checks DelayedAction, which runs an action once a delay has passed without a further nudge.
 * nudge() asks for a run later, execute() runs now and waits for the end, suspend() and shutdown()
 * stop runs, and runs must not overlap. Each test body runs on virtual time, so exact start times
 * can be compared. Runs records what happened, and a Gate holds a run open while another task acts
 * on it.
 */
#include <functional>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/DelayedAction.h"
#include "core/runtime/ManualEvent.h"
#include "core/runtime/Task.h"
#include "support/Gate.h"
#include "support/LoopTest.h"

namespace quillo {

using namespace std::chrono_literals;
namespace {

using test::runOnVirtualTime;

// The delay of most cases. The tests run on virtual time, so every run starts
// exactly when it is due.
constexpr Duration delay = 80ms;

// Counts the runs of an action and when they started and ended.
struct Runs {
    std::vector<MonoTime> starts;
    std::vector<MonoTime> ends;
    // Stays true once a run has begun while another was still inside.
    bool overlapped = false;
    bool inside = false;
    std::function<void(int run)> body; // optional work of each run (run counts from 1)

    // The returned function keeps a pointer to this object, so each test declares its Runs before
    // the action that uses it.
    std::function<void()> action()
    {
        return [this] {
            overlapped = overlapped || inside;
            inside = true;
            starts.push_back(currentTime());
            if (body)
                body(static_cast<int>(starts.size()));
            ends.push_back(currentTime());
            inside = false;
        };
    }
    // Counts finished runs; starts.size() also includes a run under way, and tests use the
    // difference to catch a run in the middle.
    std::size_t count() const { return ends.size(); }
};

// Waits until the predicate holds; false when it did not within 10 s.
bool waitUntil(const std::function<bool()>& predicate)
{
    auto deadline = currentTime() + 10s;
    while (!predicate()) {
        if (currentTime() > deadline)
            return false;
        // Sleeping hands control to the other tasks. Up to 2 ms may pass after the predicate turns
        // true, so tests compare the recorded times instead of the current one.
        sleep(2ms);
    }
    return true;
}

using test::Gate;

TEST(DelayedAction, NudgesWithinTheDelayCoalesceIntoOneRunAfterTheLastOne)
{
    runOnVirtualTime([] {
        Runs runs;
        auto action = delayedAction(delay, runs.action());
        std::vector<MonoTime> nudges;
        // Nudges come at 0, 40 and 72 ms. Each one restarts the 80 ms, so the run starts at 152 ms
        // and not at 80 or 120.
        for (Duration pause : {Duration::zero(), Duration(delay / 2), Duration(delay * 2 / 5)}) {
            sleep(pause);
            nudges.push_back(currentTime());
            action->nudge();
            EXPECT_TRUE(action->pending());
        }

        ASSERT_TRUE(waitUntil([&] { return runs.count() == 1; }));
        EXPECT_EQ(runs.starts[0], nudges.back() + delay);
        EXPECT_FALSE(action->pending());
        sleep(delay * 3);
        EXPECT_EQ(runs.count(), 1u);
    });
}

TEST(DelayedAction, MaxDelayBoundsThePostponementFromTheFirstNudge)
{
    runOnVirtualTime([] {
        Runs runs;
        auto action = delayedAction(runs.action(), delay);
        action->maxDelay(delay * 3);
        std::vector<MonoTime> nudges;
        // Nudging every 20 ms keeps moving an 80 ms delay ahead, so without the maximum the action
        // would not run. With it, the run starts 240 ms after the first nudge, after about 12
        // nudges. The bound of 500 ends the loop if that fails.
        for (int i = 0; i < 500 && runs.count() == 0; ++i) {
            nudges.push_back(currentTime());
            action->nudge();
            sleep(delay / 4);
        }
        ASSERT_EQ(runs.count(), 1u) << "nudging never stopped being postponed";
        EXPECT_EQ(runs.starts[0], nudges.front() + delay * 3);
        EXPECT_GE(nudges.size(), 10u);
    });
}

TEST(DelayedAction, NudgeDuringARunRunsOnceMoreOneDelayAfterItsEnd)
{
    runOnVirtualTime([] {
        Runs runs;
        runs.body = [](int run) {
            if (run == 1)
                sleep(delay * 2);
        };
        auto action = delayedAction(delay, runs.action());
        action->nudge();
        // Waits for the start, not the end, so the two nudges fall inside the run.
        ASSERT_TRUE(waitUntil([&] { return runs.starts.size() == 1; }));
        action->nudge();
        action->nudge();
        ASSERT_TRUE(waitUntil([&] { return runs.count() == 2; }));
        // The first run lasts from 80 to 240 ms. Counting from the nudges would give a time inside
        // it; counting from its end gives 320 ms.
        EXPECT_EQ(runs.starts[1], runs.ends[0] + delay);
        sleep(delay * 3);
        EXPECT_EQ(runs.count(), 2u);
        EXPECT_FALSE(runs.overlapped);
    });
}

TEST(DelayedAction, ExecuteRunsNowInItsOwnTaskAndTakesOverAPendingNudge)
{
    runOnVirtualTime([] {
        Runs runs;
        Task runTaskSeen;
        runs.body = [&](int) { runTaskSeen = currentTask(); };
        auto action = delayedAction(delay, runs.action());
        action->nudge();
        action->execute();
        // No waiting here: execute() returns after the run has ended.
        EXPECT_EQ(runs.count(), 1u);
        EXPECT_FALSE(runTaskSeen == currentTask());
        EXPECT_FALSE(action->pending());
        sleep(delay * 3);
        EXPECT_EQ(runs.count(), 1u);
    });
}

TEST(DelayedAction, ExecuteDuringARunWaitsForThatRunAndOneMore)
{
    runOnVirtualTime([] {
        Runs runs;
        Gate gate;
        runs.body = [&](int run) {
            if (run == 1)
                gate.pass();
        };
        auto action = delayedAction(delay, runs.action());
        auto first = runTask([&] { action->execute(); });
        // The new task has already run up to the gate when runTask() returns.
        ASSERT_EQ(runs.starts.size(), 1u);
        std::size_t runsWhenReturned = 0;
        auto second = runTask([&] {
            // The run at the gate began before this call, so it does not count for it; the call
            // returns after a second run.
            action->execute();
            runsWhenReturned = runs.count();
        });
        gate.release();
        first.join();
        second.join();
        EXPECT_EQ(runsWhenReturned, 2u);
        EXPECT_EQ(runs.count(), 2u);
        EXPECT_FALSE(runs.overlapped);
    });
}

TEST(DelayedAction, ZeroDelayRunsAtOnceInItsOwnTask)
{
    runOnVirtualTime([] {
        Runs runs;
        Task runTaskSeen;
        runs.body = [&](int) { runTaskSeen = currentTask(); };
        auto action = delayedAction(Duration::zero(), runs.action());
        action->nudge();
        EXPECT_EQ(runs.count(), 1u);
        // An empty Task would also differ from the current one, so this is checked first.
        EXPECT_TRUE(runTaskSeen);
        EXPECT_FALSE(runTaskSeen == currentTask());
    });
}

// With no delay, the run that ends with a nudge pending starts the next one itself.
TEST(DelayedAction, ZeroDelayNudgeDuringARunIsNotLost)
{
    runOnVirtualTime([] {
        Runs runs;
        Gate gate;
        // Declared before the body that captures it by reference, and filled in before the first
        // nudge calls that body.
        std::shared_ptr<DelayedAction> action;
        runs.body = [&](int run) {
            if (run == 1)
                gate.pass();
            if (run == 2)
                action->nudge(); // from within the action itself
        };
        action = delayedAction(Duration::zero(), runs.action());
        action->nudge();
        action->nudge(); // the first run waits at the gate
        gate.release();
        // One run for the first nudge, one for the nudge at the gate and one for the nudge from
        // run 2.
        ASSERT_TRUE(waitUntil([&] { return runs.count() == 3; }));
        sleep(delay);
        EXPECT_EQ(runs.count(), 3u);
        EXPECT_FALSE(runs.overlapped);
    });
}

TEST(DelayedAction, SuspendDropsThePendingRunAndResumeWithoutNudgeRunsNothing)
{
    runOnVirtualTime([] {
        Runs runs;
        auto action = delayedAction(delay, runs.action());
        action->nudge();
        action->suspend();
        EXPECT_FALSE(action->pending());
        sleep(delay * 2);
        // resume() does not bring back the nudge that suspend() dropped.
        action->resume();
        sleep(delay * 3);
        EXPECT_EQ(runs.count(), 0u);
        EXPECT_FALSE(action->pending());
    });
}

TEST(DelayedAction, NudgeWhileSuspendedRunsOneDelayAfterResume)
{
    runOnVirtualTime([] {
        Runs runs;
        auto action = delayedAction(delay, runs.action());
        action->suspend();
        action->nudge();
        action->nudge();
        // The nudges are remembered, yet nothing counts as pending until resume().
        EXPECT_FALSE(action->pending());
        sleep(delay * 2);
        EXPECT_EQ(runs.count(), 0u);
        MonoTime resumed = currentTime();
        action->resume();
        EXPECT_TRUE(action->pending());
        ASSERT_TRUE(waitUntil([&] { return runs.count() == 1; }));
        // Resumed at 160 ms, so the run starts at 240 ms; both nudges share it.
        EXPECT_EQ(runs.starts[0], resumed + delay);
        sleep(delay * 2);
        EXPECT_EQ(runs.count(), 1u);
    });
}

TEST(DelayedAction, ExecuteWhileSuspendedThrows)
{
    runOnVirtualTime([] {
        Runs runs;
        auto action = delayedAction(delay, runs.action());
        action->suspend();
        try {
            action->execute();
            ADD_FAILURE() << "execute did not throw";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Attempt to execute suspended task");
        }
        action->resume();
        action->execute();
        EXPECT_EQ(runs.count(), 1u);
    });
}

// suspend() and shutdown() both wait for a run under way and stop later runs.
struct StopCase {
    // Also the suffix of the test name, so it may hold letters, digits and underscores only.
    const char* name;
    std::function<void(DelayedAction&)> stop;
};

class DelayedActionStop : public testing::TestWithParam<StopCase> {};

TEST_P(DelayedActionStop, WaitsForTheRunUnderWayAndRunsNoMore)
{
    runOnVirtualTime([] {
        Runs runs;
        Gate gate;
        runs.body = [&](int) { gate.pass(); };
        auto action = delayedAction(delay, runs.action());
        auto executing = runTask([&] { action->execute(); });
        action->nudge(); // during the run: would run again afterwards
        bool stopped = false;
        // The stop call blocks until the run ends, so it needs its own task; this one has to open
        // the gate.
        auto stopper = runTask([&] {
            GetParam().stop(*action);
            stopped = true;
        });
        // Gives the stopper a chance to return too early.
        yield();
        EXPECT_FALSE(stopped);
        gate.release();
        stopper.join();
        executing.join();
        EXPECT_EQ(runs.count(), 1u);
        sleep(delay * 3);
        EXPECT_EQ(runs.count(), 1u);
        EXPECT_FALSE(action->pending());
    });
}

INSTANTIATE_TEST_SUITE_P(DelayedAction, DelayedActionStop,
                         testing::Values(StopCase{"suspend", [](DelayedAction& a) { a.suspend(); }},
                                         StopCase{"shutdown", [](DelayedAction& a) { a.shutdown(); }}),
                         [](const testing::TestParamInfo<StopCase>& info) { return info.param.name; });

TEST(DelayedAction, AfterShutdownNudgeAndExecuteDoNothing)
{
    runOnVirtualTime([] {
        Runs runs;
        auto action = delayedAction(delay, runs.action());
        action->nudge();
        action->shutdown();
        action->nudge();
        // Returns without a run and without throwing, unlike execute() while suspended.
        action->execute();
        EXPECT_FALSE(action->pending());
        sleep(delay * 3);
        EXPECT_EQ(runs.count(), 0u);
    });
}

} // namespace
} // namespace quillo
