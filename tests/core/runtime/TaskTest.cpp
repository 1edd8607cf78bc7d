/*
 * Checks cooperative tasks and what is built on their waits: interruption, locks, conditions,
 * events, channels, semaphores, timers and the worker pool. A started task runs at once up to its
 * first wait, and many tests use this to fix an order of events without timing. Most bodies run in
 * a loop set up by a helper, with virtual time where delays matter; a few create their own loop,
 * or none, to test waits and wakes at its edges. Interrupting a task makes its interruptible wait
 * throw, and the task then carries on from its handler.
 */
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/Channel.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/ManualEvent.h"
#include "core/runtime/Task.h"
#include "core/runtime/TaskCondition.h"
#include "core/runtime/TaskMutex.h"
#include "core/runtime/TaskSemaphore.h"
#include "core/runtime/Timer.h"
#include "core/runtime/Waiting.h"
#include "core/runtime/WorkerPool.h"
#include "support/LoopTest.h"

namespace quillo {

using namespace std::chrono_literals;
namespace {

using test::runInLoop;
using test::runOnVirtualTime;

TEST(Task, RunsAtOnceUntilItsFirstWait)
{
    runInLoop([] {
        std::vector<std::string> trace;
        auto task = runTask([&] {
            trace.push_back("task start");
            yield();
            trace.push_back("task end");
        });
        trace.push_back("caller");
        task.join();
        // The task's first entry comes before the caller's because runTask returns only when the
        // task yields. Its last entry needs the join, which lets it resume.
        EXPECT_EQ(trace, (std::vector<std::string>{"task start", "caller", "task end"}));
        EXPECT_FALSE(task.running());
    });
}

TEST(Task, YieldingTasksTakeTurns)
{
    runInLoop([] {
        std::string order;
        auto a = runTask([&] {
            for (int i = 0; i < 3; ++i) {
                order += 'a';
                yield();
            }
        });
        auto b = runTask([&] {
            for (int i = 0; i < 3; ++i) {
                order += 'b';
                yield();
            }
        });
        a.join();
        b.join();
        // Each task writes its first letter inside runTask, giving "ab". After that the joins let
        // the two resume in the order in which they yielded.
        EXPECT_EQ(order, "ababab");
    });
}

TEST(Task, JoinOfEndedOrEmptyTaskReturnsAtOnce)
{
    runInLoop([] {
        // An empty body never waits, so the task has ended before runTask returns.
        auto task = runTask([] {});
        EXPECT_FALSE(task.running());
        task.join();
        // A default-constructed handle has no task behind it, and joining it must not wait for
        // one.
        Task().join();
    });
}

TEST(Task, JoinWaitsForTheEndAndSeveralJoinersWake)
{
    runOnVirtualTime([] {
        ManualEvent go;
        bool ended = false;
        auto worker = runTask([&] {
            go.wait();
            ended = true;
        });
        int joined = 0;
        auto j1 = runTask([&] {
            worker.join();
            EXPECT_TRUE(ended);
            ++joined;
        });
        auto j2 = runTask([&] {
            worker.join();
            ++joined;
        });
        // Gives both joiners time to return too early. The worker is still held by the event, so
        // the count has to stay at zero.
        sleep(5ms);
        EXPECT_EQ(joined, 0);
        go.emit();
        j1.join();
        j2.join();
        EXPECT_EQ(joined, 2);
    });
}

TEST(Task, UncaughtExceptionEndsOnlyThatTask)
{
    runInLoop([] {
        // The exception stays inside the task: neither runTask nor the join passes it to the
        // caller.
        auto task = runTask([] { throw std::runtime_error("boom"); });
        task.join();
        EXPECT_FALSE(task.running());
    });
}

// Every interruptible wait ends with InterruptedException when interrupted.
struct InterruptCase {
    // Becomes the suffix of the generated test name, so it has to be unique among the cases and
    // made of letters, digits or underscores.
    const char* name;
    // Receives a mutex that is already locked and an open, empty channel, so waiting on either
    // blocks. Cases that wait on something else ignore both.
    std::function<void(TaskMutex&, Channel<int>&)> wait;
};

class TaskInterruption : public testing::TestWithParam<InterruptCase> {};

TEST_P(TaskInterruption, WaitThrowsAndTaskGoesOn)
{
    runOnVirtualTime([] {
        TaskMutex mutex;
        mutex.lock(); // held, so a lock waits
        Channel<int> channel(4);
        bool interrupted = false;
        bool afterwards = false;
        auto task = runTask([&] {
            try {
                GetParam().wait(mutex, channel);
            } catch (const InterruptedException&) {
                interrupted = true;
            }
            afterwards = true;
        });
        // Shows that the wait really blocked. Had it returned at once, the task would have ended
        // here and the interrupt would test nothing.
        EXPECT_TRUE(task.running());
        task.interrupt();
        task.join();
        EXPECT_TRUE(interrupted);
        EXPECT_TRUE(afterwards);
        // The lock still belongs to the test body; an interrupted locker leaves without having
        // taken it.
        mutex.unlock();
    });
}

// Every wait here would outlast the interrupt: nobody feeds the channel or emits the event, and
// the joined task sleeps 50ms without being interruptible itself, so only its joiner is cut short.
INSTANTIATE_TEST_SUITE_P(
    Waits, TaskInterruption,
    testing::Values(InterruptCase{"sleep", [](TaskMutex&, Channel<int>&) { sleep(10s); }},
                    InterruptCase{"mutex", [](TaskMutex& m, Channel<int>&) { m.lockInterruptible(); }},
                    InterruptCase{"channel", [](TaskMutex&, Channel<int>& c) { c.get(); }},
                    InterruptCase{"event", [](TaskMutex&, Channel<int>&) { ManualEvent e; e.wait(); }},
                    InterruptCase{"join", [](TaskMutex&, Channel<int>&) { runTask([] { sleepUninterruptible(50ms); }).join(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Task, InterruptBeforeAWaitHitsTheNextInterruptibleWait)
{
    runOnVirtualTime([] {
        bool sleptUninterruptibly = false;
        bool interrupted = false;
        auto task = runTask([&] {
            // The interrupt arrives while the task is suspended here. This wait and the next one
            // complete normally and leave the interrupt pending, so the 10s sleep throws instead
            // of waiting.
            yieldUninterruptible();
            sleepUninterruptible(1ms);
            sleptUninterruptibly = true;
            try {
                sleep(10s);
            } catch (const InterruptedException&) {
                interrupted = true;
            }
        });
        task.interrupt();
        task.join();
        EXPECT_TRUE(sleptUninterruptibly);
        EXPECT_TRUE(interrupted);
    });
}

TEST(Task, InterruptFromAnotherThread)
{
    runInLoop([] {
        bool interrupted = false;
        auto task = runTask([&] {
            try {
                sleep(10s);
            } catch (const InterruptedException&) {
                interrupted = true;
            }
        });
        // The thread holds its own copy of the handle, which refers to the same task. Joining the
        // thread blocks the loop only for the length of the interrupt call; the task itself
        // resumes in the join that follows.
        std::thread([task] { task.interrupt(); }).join();
        task.join();
        EXPECT_TRUE(interrupted);
    });
}

// A loop that ends while its tasks wait (the process exits) takes no more
// posts: a worker job that ends later, or an interrupt from another thread,
// must not reach into the destroyed loop.
TEST(Task, WakesFromOtherThreadsAfterTheLoopIsGoneAreDropped)
{
    std::atomic<bool> release = false;
    std::atomic<bool> jobReturning = false;
    std::atomic<bool> jobEnded = false;
    // Declared outside the block so that the handle outlives the loop and can still be interrupted
    // afterwards.
    Task waiting;
    {
        auto loop = std::make_unique<EventLoop>();
        waiting = runTask([&] {
            // The job cannot finish while the loop exists, because release is set only after the
            // block has ended. The task is therefore still waiting when the loop is destroyed.
            runInWorker([&] {
                while (!release)
                    std::this_thread::sleep_for(1ms);
                jobReturning = true;
            });
            jobEnded = true; // never reached: the task is not resumed
        });
        // Exit is requested before the run, so the run returns although a task is still waiting.
        loop->exit();
        loop->run();
    }
    release = true;
    std::thread([waiting] { waiting.interrupt(); }).join();
    while (!jobReturning)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms); // the job wakes its task as it returns
    EXPECT_FALSE(jobEnded);
}

// The same for a wait outside tasks on the loop's thread: a wake that comes
// after the wait timed out and the loop went must not post into it.
TEST(Task, ALateWakeOfAThreadWaitAfterItsLoopIsGoneIsDropped)
{
    // Shared ownership keeps the waiter alive past the block, so the late wake acts on a valid
    // object whose loop is gone.
    std::shared_ptr<detail::Waiter> waiter;
    std::uint64_t token = 0;
    {
        EventLoop loop;
        waiter = detail::currentWaiter();
        token = waiter->prepareWait();
        // Nobody wakes this wait, so its 1ms deadline ends it. The token then belongs to a wait
        // that is over.
        EXPECT_EQ(waiter->suspend(token, false, loop.now() + 1ms), detail::WakeReason::timeout);
    }
    std::thread([&] { waiter->wake(token); }).join();
}

TEST(Task, InterruptedMutexWaiterPassesTheLockOn)
{
    runInLoop([] {
        TaskMutex mutex;
        mutex.lock();
        bool secondGotIt = false;
        auto first = runTask([&] {
            try {
                mutex.lockInterruptible();
                // Reached only if the lock was gained; an interrupted wait jumps past it, so a
                // mutex that was never taken is not unlocked.
                mutex.unlock();
            } catch (const InterruptedException&) {
            }
        });
        auto second = runTask([&] {
            mutex.lock();
            secondGotIt = true;
            mutex.unlock();
        });
        mutex.unlock(); // notifies the first waiter...
        first.interrupt(); // ...which is interrupted before it runs
        first.join();
        second.join();
        // If the first waiter kept the wake-up to itself when it left, the second would wait for
        // ever on a free mutex.
        EXPECT_TRUE(secondGotIt);
    });
}

TEST(YieldLockDeathTest, WaitWhileHeldIsAnInternalError)
{
    // In this style the child process runs the test binary afresh instead of continuing from a
    // fork, which matters in a program that starts threads.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The loop is created inside the statement, so it lives and dies in the child process. The
    // test passes only if the error text matches too.
    EXPECT_DEATH(runInLoop([] {
                     YieldLock lock;
                     yield();
                 }),
                 "Attempt to wait while a yield lock is held");
}

TEST(YieldLock, NestsAndReleases)
{
    runInLoop([] {
        {
            YieldLock a;
            {
                YieldLock b;
                EXPECT_TRUE(yieldLockHeld());
            }
            // Releasing the inner lock must not release the outer one, so the state acts as a
            // count and not as a flag.
            EXPECT_TRUE(yieldLockHeld());
        }
        EXPECT_FALSE(yieldLockHeld());
        // Waiting is allowed again; with a lock still counted, this would end the process as in
        // the death test above.
        yield();
    });
}

TEST(TaskMutex, SerialisesTasksAndRecursiveMutexReenters)
{
    runOnVirtualTime([] {
        TaskMutex mutex;
        int inside = 0;
        int maxInside = 0;
        std::vector<Task> tasks;
        for (int i = 0; i < 4; ++i)
            tasks.push_back(runTask([&] {
                std::lock_guard lock(mutex);
                // Counts tasks inside the lock. The sleep that follows, taken with the mutex held,
                // gives the other three every chance to enter, so a mutex that failed to exclude
                // them would push the maximum above 1.
                maxInside = std::max(maxInside, ++inside);
                sleep(1ms);
                --inside;
            }));
        for (auto& t : tasks)
            t.join();
        EXPECT_EQ(maxInside, 1);

        // Locked twice, so it takes two unlocks to free it. After the first, the yield lets the
        // other task try, and it must still be shut out.
        RecursiveTaskMutex recursive;
        recursive.lock();
        recursive.lock();
        bool other = false;
        auto t = runTask([&] {
            std::lock_guard lock(recursive);
            other = true;
        });
        recursive.unlock();
        yield();
        EXPECT_FALSE(other);
        recursive.unlock();
        t.join();
        EXPECT_TRUE(other);
    });
}

TEST(TaskMutex, SharedBetweenWorkerThreadsAndTasks)
{
    runInLoop([] {
        TaskMutex mutex;
        long counter = 0;
        std::vector<std::thread> threads;
        for (int i = 0; i < 3; ++i)
            threads.emplace_back([&] {
                for (int j = 0; j < 2000; ++j) {
                    std::lock_guard lock(mutex);
                    ++counter;
                }
            });
        for (int j = 0; j < 2000; ++j) {
            std::lock_guard lock(mutex);
            ++counter;
            // Yields with the lock still held, 20 times in 2000 rounds, so the threads also meet a
            // mutex whose owner is a suspended task.
            if (j % 100 == 0)
                yield();
        }
        for (auto& t : threads)
            t.join();
        // Three threads and the loop add 2000 each. A lost update from two holders at once would
        // leave the sum short.
        EXPECT_EQ(counter, 8000);
    });
}

TEST(TaskCondition, WakesTaskWaitersFromThreadsAndTimesOut)
{
    runOnVirtualTime([] {
        std::mutex mutex;
        TaskCondition condition;
        bool ready = false;
        std::thread producer([&] {
            std::this_thread::sleep_for(2ms);
            std::lock_guard lock(mutex);
            ready = true;
            condition.notifyAll();
        });
        {
            std::unique_lock lock(mutex);
            // The predicate makes the order irrelevant: if the producer sets the flag before this
            // wait begins, the flag is seen and no notification is needed.
            condition.wait(lock, [&] { return ready; });
        }
        producer.join();

        std::unique_lock lock(mutex);
        // Nobody notifies any more, so false reports that the time ran out.
        EXPECT_FALSE(condition.waitFor(lock, 2ms));
    });
}

TEST(ManualEvent, WaitForReturnsTheEmitCount)
{
    runOnVirtualTime([] {
        ManualEvent event;
        // The count serves as a bookmark: a wait given this value ends once the event has been
        // emitted since. That way an emit between reading the count and waiting is not missed.
        auto start = event.emitCount();
        // Nothing is emitted, so the wait times out and hands back the unchanged count.
        EXPECT_EQ(event.waitFor(1ms, start), start);
        // The body has no wait, so the emit has happened by the time runTask returns.
        runTask([&] { event.emit(); });
        EXPECT_EQ(event.emitCount(), start + 1);
        EXPECT_EQ(event.waitFor(1s, start), start + 1); // already emitted: no wait
    });
}

TEST(Channel, DeliversInOrderAndWaitsWhenFull)
{
    runInLoop([] {
        Channel<int> channel(2);
        std::vector<int> received;
        auto consumer = runTask([&] {
            int value;
            // Waits while the channel is empty but open, and returns false only when it is closed
            // and drained, which ends the loop.
            while (channel.tryGet(value))
                received.push_back(value);
        });
        // With room for two items, ten puts cannot all go through at once, so the body has to wait
        // for the consumer on the way.
        for (int i = 0; i < 10; ++i)
            channel.put(i);
        channel.close();
        consumer.join();
        EXPECT_EQ(received, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
        EXPECT_THROW(channel.put(1), ChannelClosedError);
        EXPECT_THROW(channel.get(), ChannelClosedError);
    });
}

TEST(Channel, ItemsQueuedBeforeCloseAreStillDelivered)
{
    runInLoop([] {
        Channel<int> channel(4);
        channel.put(1);
        channel.put(2);
        channel.close();
        EXPECT_EQ(channel.get(), 1);
        EXPECT_EQ(channel.get(), 2);
        int value;
        // Closed and empty gives false here, where get would throw.
        EXPECT_FALSE(channel.tryGet(value));
    });
}

TEST(Channel, FedFromWorkerThreads)
{
    runInLoop([] {
        Channel<int> channel(16);
        constexpr int perThread = 500;
        std::vector<std::thread> producers;
        for (int t = 0; t < 4; ++t)
            producers.emplace_back([&, t] {
                // Each thread sends a range of its own: thread 2 sends 1000 to 1499. Together they
                // cover 0 to 1999 once each.
                for (int i = 0; i < perThread; ++i)
                    channel.put(t * perThread + i);
            });
        // The producers may be waiting for one of the 16 places, which only the body's reading
        // frees, so joining them there would hang. The close has to follow the last put, or a
        // producer would fail.
        std::thread closer([&] {
            for (auto& p : producers)
                p.join();
            channel.close();
        });
        std::vector<int> seen(4 * perThread, 0);
        int value;
        while (channel.tryGet(value))
            ++seen[value];
        closer.join();
        // A count of 0 would mean a lost item, and 2 a duplicate. The order between threads is
        // left open.
        for (int count : seen)
            ASSERT_EQ(count, 1);
    });
}

TEST(Channel, TryGetForTimesOut)
{
    runOnVirtualTime([] {
        Channel<int> channel(1);
        int value = 0;
        // The channel is open but nothing is ever put, so only the time limit can end this wait.
        EXPECT_FALSE(channel.tryGetFor(value, 2ms));
    });
}

TEST(TaskSemaphore, ServesWaitersByDescendingPriority)
{
    runInLoop([] {
        TaskSemaphore semaphore(1);
        // Takes the only place, so the five tasks below all queue up before any is served.
        semaphore.lock();
        std::vector<int> order;
        std::vector<Task> tasks;
        for (int priority : {1, 5, 3, 5, -2}) {
            tasks.push_back(runTask([&, priority] {
                semaphore.lock(priority);
                order.push_back(priority);
                // Keeps the place across a yield, so the others get to run while it is taken and
                // must go on waiting.
                yield();
                semaphore.unlock();
            }));
        }
        semaphore.unlock();
        for (auto& t : tasks)
            t.join();
        // Served by priority and not by arrival, which was 1, 5, 3, 5, -2. The two equal entries
        // look alike here, so their mutual order is not checked.
        EXPECT_EQ(order, (std::vector<int>{5, 5, 3, 1, -2}));
        EXPECT_EQ(semaphore.available(), 1);
    });
}

TEST(TaskSemaphore, InterruptedWaiterDoesNotLoseThePlace)
{
    runInLoop([] {
        TaskSemaphore semaphore(1);
        semaphore.lock();
        auto waiter = runTask([&] {
            try {
                // There is deliberately no unlock after this: a waiter that took the place would
                // leave the count at 0, so the check for 1 shows that the place came back.
                semaphore.lock(9);
            } catch (const InterruptedException&) {
            }
        });
        waiter.interrupt(); // the waiter is due to leave...
        semaphore.unlock(); // ...when the place is handed to it
        waiter.join();
        EXPECT_EQ(semaphore.available(), 1);
        EXPECT_TRUE(semaphore.tryLock());
    });
}

TEST(WorkerPool, RunsOnAnotherThreadAndRaisesItsFailure)
{
    runInLoop([] {
        auto loopThread = std::this_thread::get_id();
        std::atomic<int> ticks{0};
        auto ticker = runTask([&] {
            // Has no exit of its own; the interrupt further down makes the sleep throw, and the
            // exception ends the task.
            while (true) {
                sleep(1ms);
                ++ticks;
            }
        });
        // The worker waits until the loop has ticked: it would wait for ever
        // if the loop were blocked while the caller waits for the worker.
        auto id = runInWorker([&] {
            // The limit of 5000 rounds turns a blocked loop into a failed check after some seconds
            // instead of a hang.
            for (int i = 0; i < 5000 && ticks.load() < 3; ++i)
                std::this_thread::sleep_for(1ms);
            return std::this_thread::get_id();
        });
        EXPECT_NE(id, loopThread);
        EXPECT_GE(ticks.load(), 3); // the loop kept running meanwhile
        ticker.interrupt();
        ticker.join();
        // The exception crosses from the worker thread and is thrown again in the caller, with its
        // type kept.
        EXPECT_THROW(runInWorker([] { throw std::runtime_error("worker failed"); }), std::runtime_error);
    });
}

TEST(WorkerPool, WorksOutsideTasks)
{
    // No loop exists here, so the call has to wait and return its value on a plain thread.
    EXPECT_EQ(runInWorker([] { return 42; }), 42);
}

TEST(Timer, FiresOnceOrPeriodicallyAndStops)
{
    runOnVirtualTime([] {
        std::vector<MonoTime> onceAt;
        Timer single([&] { onceAt.push_back(currentTime()); });
        MonoTime armed = currentTime();
        single.rearm(1ms);
        EXPECT_TRUE(single.pending());
        sleep(5ms);
        // Comparing exact times works because the clock is virtual; on a real one the timer would
        // fire slightly late.
        EXPECT_EQ(onceAt, std::vector<MonoTime>{armed + 1ms});
        EXPECT_FALSE(single.pending());

        std::vector<MonoTime> periodicAt;
        Timer repeating([&] { periodicAt.push_back(currentTime()); });
        armed = currentTime();
        repeating.rearm(2ms, true);
        sleep(7ms);
        repeating.stop();
        // Within 7ms a period of 2ms fires at 2, 4 and 6. The stop comes before the firing due at
        // 8, and the longer sleep below confirms that none follows.
        EXPECT_EQ(periodicAt, (std::vector<MonoTime>{armed + 2ms, armed + 4ms, armed + 6ms}));
        sleep(10ms);
        EXPECT_EQ(periodicAt.size(), 3u);

        int stopped = 0;
        Timer cancelled([&] { ++stopped; });
        cancelled.rearm(1ms);
        cancelled.stop();
        sleep(10ms);
        EXPECT_EQ(stopped, 0);
    });
}

TEST(Timer, FiresOnTheMonotonicClock)
{
    runInLoop([] {
        ManualEvent fired;
        Timer timer([&] { fired.emit(); });
        // Read before the timer is armed, so its firing is counted as new whenever it happens.
        auto seen = fired.emitCount();
        timer.rearm(1ms);
        // The 60s are only an upper bound for a slow machine; the wait ends when the timer fires
        // after about 1ms.
        EXPECT_EQ(fired.waitFor(60s, seen), seen + 1);
        EXPECT_FALSE(timer.pending());
    });
}

TEST(EventLoop, WaitsOutsideTasksKeepTheLoopRunning)
{
    EventLoop loop;
    ManualEvent event;
    auto task = runTask([&] {
        sleep(2ms);
        event.emit();
    });
    event.waitUninterruptible(); // not in a task: runs the loop
    // The emit wakes the body possibly before the task has returned, so the end of the task is
    // awaited separately.
    task.joinUninterruptible();
    EXPECT_FALSE(task.running());
}

} // namespace
} // namespace quillo
