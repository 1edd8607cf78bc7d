/*
 * Runs timed waits, timers and wakes against an event loop on virtual time, whose clock jumps to
 * the next deadline once nothing is left to run, so waits of seconds or hours can be checked with
 * exact equality. A table of timed waits is run twice, inside a task and directly on the thread
 * that owns a loop. The remaining tests pin down what moves the clock and what does not: yields,
 * worker jobs, wakes from other threads and interrupts leave it where it is.
 */
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/Channel.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/ManualEvent.h"
#include "core/runtime/Task.h"
#include "core/runtime/TaskCondition.h"
#include "core/runtime/Timer.h"
#include "core/runtime/WorkerPool.h"
#include "core/signal/ObservableValue.h"
#include "support/LoopTest.h"

namespace quillo {

using namespace std::chrono_literals;
namespace {

using test::runInLoop;
using test::runOnVirtualTime;

constexpr Duration timeout = 3s;

// Every timed wait that nobody ends gives up exactly at its deadline.
struct TimedWaitCase {
    // Becomes the suffix of the generated test name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char* name;
    std::function<void()> wait; // waits for "timeout"
};

const TimedWaitCase timedWaits[] = {
    {"sleep", [] { sleep(timeout); }},
    {"sleepUninterruptible", [] { sleepUninterruptible(timeout); }},
    {"event", [] {
         ManualEvent event;
         // Passing the current count leaves the wait nothing new to see, so it must run out; 0 is
         // the result of a timeout.
         EXPECT_EQ(event.waitFor(timeout, event.emitCount()), 0u);
     }},
    {"condition", [] {
         std::mutex mutex;
         TaskCondition condition;
         std::unique_lock lock(mutex);
         EXPECT_FALSE(condition.waitFor(lock, timeout));
     }},
    {"channel", [] {
         Channel<int> channel(1);
         int value = 0;
         EXPECT_FALSE(channel.tryGetFor(value, timeout));
     }},
    {"observedValue", [] {
         ObservableValue<int> value(1);
         EXPECT_FALSE(value.waitUntil([](int v) { return v == 2; }, timeout));
     }},
};

class VirtualTimedWait : public testing::TestWithParam<TimedWaitCase> {};

TEST_P(VirtualTimedWait, EndsExactlyAtTheDeadlineInATask)
{
    runOnVirtualTime([] {
        MonoTime start = currentTime();
        GetParam().wait();
        EXPECT_EQ(currentTime(), start + timeout);
    });
}

TEST_P(VirtualTimedWait, EndsExactlyAtTheDeadlineOutsideTasks)
{
    // The waits are not handed a loop. This one must exist on the thread before they start, and
    // its clock shows that they ran it.
    EventLoop loop(VirtualTime{});
    MonoTime start = loop.now();
    GetParam().wait();
    EXPECT_EQ(loop.now(), start + timeout);
}

INSTANTIATE_TEST_SUITE_P(Waits, VirtualTimedWait, testing::ValuesIn(timedWaits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VirtualTime, StartsWhereAskedAndOnlyMovesWhenTheLoopIsIdle)
{
    EventLoop loop(VirtualTime{MonoTime(5h)});
    EXPECT_TRUE(loop.onVirtualTime());
    EXPECT_EQ(currentTime(), MonoTime(5h));
    test::runInLoop(loop, [] {
        int spins = 0;
        // A task that yields is runnable again at once, so the loop is not idle in any of the 100
        // rounds.
        auto spinner = runTask([&] {
            for (; spins < 100; ++spins)
                yield();
        });
        spinner.join();
        EXPECT_EQ(spins, 100);
        EXPECT_EQ(currentTime(), MonoTime(5h)); // yields are no idle time
        sleep(1ns);
        EXPECT_EQ(currentTime(), MonoTime(5h) + 1ns);
    });
    EXPECT_FALSE(EventLoop().onVirtualTime());
}

TEST(VirtualTime, TimersFireByDeadlineThenInTheOrderTheyWereStarted)
{
    runOnVirtualTime([] {
        MonoTime start = currentTime();
        std::vector<std::string> fired;
        std::vector<MonoTime> firedAt;
        // The name is captured by value because the parameter is gone when the timer fires. The
        // vectors are captured by reference, so they are declared before the timers and outlive
        // them.
        auto timer = [&](const char* name) {
            return std::make_unique<Timer>([&, name] {
                fired.push_back(name);
                firedAt.push_back(currentTime());
            });
        };
        // Creation order is not deadline order: "late" is created and armed first but fires last,
        // at 3 ms. "first" and "second" share 1 ms, so their order comes from the order of arming.
        auto late = timer("late");
        auto first = timer("first");
        auto second = timer("second");
        auto dropped = timer("dropped");
        late->rearm(3ms);
        first->rearm(1ms);
        second->rearm(1ms);
        dropped->rearm(2ms);
        dropped->stop();
        sleep(1s);
        EXPECT_EQ(fired, (std::vector<std::string>{"first", "second", "late"}));
        EXPECT_EQ(firedAt, (std::vector<MonoTime>{start + 1ms, start + 1ms, start + 3ms}));
    });
}

TEST(VirtualTime, AWaitEndsAtTheWakeNotAtTheTimeout)
{
    runOnVirtualTime([] {
        MonoTime start = currentTime();
        ManualEvent event;
        // Two deadlines are pending, 2 s here and 10 s in the wait below. The clock goes to the
        // nearer one, and the emit then ends the wait.
        auto emitter = runTask([&] {
            sleep(2s);
            event.emit();
        });
        EXPECT_EQ(event.waitFor(10s, 0), 1u);
        EXPECT_EQ(currentTime(), start + 2s);
        emitter.join();
    });
}

TEST(VirtualTime, WaitOutsideTasksRunsTheLoopUntilTheWake)
{
    EventLoop loop(VirtualTime{});
    MonoTime start = loop.now();
    ManualEvent event;
    auto task = runTask([&] {
        sleep(2s);
        event.emit();
    });
    EXPECT_EQ(event.waitFor(10s, 0), 1u);
    EXPECT_EQ(loop.now(), start + 2s);
    // The task refers to the event, so it has to finish before the event and the loop go out of
    // scope.
    task.joinUninterruptible();
}

// A loop waiting for a worker job is not idle: the job takes real time that
// must not let a sleeping task's deadline pass meanwhile.
TEST(VirtualTime, StandsStillWhileAWorkerJobIsAwaited)
{
    runOnVirtualTime([] {
        MonoTime start = currentTime();
        bool slept = false;
        auto sleeper = runTask([&] {
            sleep(1ms);
            slept = true;
        });
        runInWorker([] { std::this_thread::sleep_for(20ms); });
        EXPECT_FALSE(slept);
        EXPECT_EQ(currentTime(), start);
        sleeper.join();
        EXPECT_EQ(currentTime(), start + 1ms);
    });
}

// Wakes from other threads end virtual waits as they end real ones.
TEST(VirtualTime, ForeignThreadWakesAWaitWithoutDeadline)
{
    runOnVirtualTime([] {
        MonoTime start = currentTime();
        ManualEvent event;
        std::thread emitter([&] {
            std::this_thread::sleep_for(5ms);
            event.emit();
        });
        // Without a deadline there is no point to jump to, so the loop has to block in real time
        // until the thread emits.
        EXPECT_EQ(event.waitFor(durationMax, 0), 1u);
        emitter.join();
        EXPECT_EQ(currentTime(), start);
    });
}

TEST(VirtualTime, InterruptEndsAVirtualSleepWithoutMovingTime)
{
    runOnVirtualTime([] {
        MonoTime start = currentTime();
        bool interrupted = false;
        auto sleeper = runTask([&] {
            try {
                sleep(1h);
            } catch (const InterruptedException&) {
                interrupted = true;
            }
        });
        sleeper.interrupt();
        sleeper.join();
        EXPECT_TRUE(interrupted);
        EXPECT_EQ(currentTime(), start);
    });
}

} // namespace
} // namespace quillo
