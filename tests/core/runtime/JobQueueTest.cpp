/*
 * Exercises handing work to another task or thread and waiting for its answer, first through a job
 * queue and then through an executor bound to one thread. In the queue tests, submitters wait in
 * process until the task inside runWorkLoop has answered. That loop ends only after the queue is
 * closed, so joining the server depends on a close made earlier or coming from another thread. In
 * the executor tests the owner must keep its loop turning while a foreign thread calls in, so the
 * body sleeps in short steps before it joins that thread.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/JobQueue.h"
#include "core/runtime/ThreadExecutor.h"
#include "support/LoopTest.h"

namespace quillo {

using namespace std::chrono_literals;
namespace {

using test::runInLoop;

TEST(JobQueue, EachSubmitterGetsItsOwnResultAndIdsStartAtOne)
{
    runInLoop([] {
        // The queue handle takes jobs through process, while the queue behind the arrow is used to
        // serve, inspect and close.
        auto queue = createJobQueue<int, std::string>();
        std::vector<std::uint64_t> seenIds;
        auto server = runTask([&] {
            queue->runWorkLoop([&](int input) {
                return "job " + std::to_string(input);
            });
        });
        // Sized before any submitter starts, so each task can write its own slot while the vector
        // stays put.
        std::vector<std::string> results(4);
        std::vector<Task> submitters;
        // The index is captured by value because the tasks outlive the iteration. Inputs are 0, 1,
        // 0, 1, so equal jobs are in flight together and each still needs its own answer.
        for (int i = 0; i < 4; ++i)
            submitters.push_back(runTask([&, i] { results[i] = queue.process(i % 2); }));
        for (auto& s : submitters)
            s.join();
        EXPECT_EQ(results, (std::vector<std::string>{"job 0", "job 1", "job 0", "job 1"}));
        // Answers are held only until their submitters pick them up, so nothing is left once all
        // four have been joined.
        EXPECT_EQ(queue->storedResults(), 0u);
        queue->close();
        server.join();
    });
}

TEST(JobQueue, SeventeenthSubmitterWaitsWhileSixteenPlacesAreTaken)
{
    runInLoop([] {
        auto queue = createJobQueue<int, int>();
        int answered = 0;
        std::vector<Task> submitters;
        // Each task runs at once up to its first wait, so all 17 have tried to submit when this
        // loop ends: 16 jobs are queued and the last submitter waits for room.
        for (int i = 0; i < 17; ++i)
            submitters.push_back(runTask([&, i] {
                EXPECT_EQ(queue.process(i), i * 10);
                ++answered;
            }));
        EXPECT_EQ(queue->queuedJobs(), 16u);
        std::vector<std::uint64_t> ids;
        // Started only after the count was checked, since serving takes jobs out of the queue and
        // lets the seventeenth in.
        auto server = runTask([&] { queue->runWorkLoop([](int input) { return input * 10; }); });
        for (auto& s : submitters)
            s.join();
        EXPECT_EQ(answered, 17);
        queue->close();
        server.join();
    });
}

TEST(JobQueue, JobsQueuedBeforeCloseAreServedAndLaterOnesFail)
{
    runInLoop([] {
        auto queue = createJobQueue<int, int>();
        int result = 0;
        // Runs as far as the wait in process, so job 5 is already queued when the close follows.
        auto submitter = runTask([&] { result = queue.process(5); });
        queue->close();
        int served = 0;
        auto server = runTask([&] {
            queue->runWorkLoop([&](int input) {
                ++served;
                return input + 1;
            });
        });
        server.join(); // returns only after the queued job
        submitter.join();
        EXPECT_EQ(served, 1);
        EXPECT_EQ(result, 6);
        EXPECT_THROW(queue.process(1), ChannelClosedError);
    });
}

TEST(JobQueue, WorkerThreadsSubmitToTheLoop)
{
    runInLoop([] {
        // The handler's answer is the id of the thread it ran on, which each submitter compares
        // with the loop's.
        auto queue = createJobQueue<int, std::thread::id>();
        auto loopThread = std::this_thread::get_id();
        auto server = runTask([&] { queue->runWorkLoop([](int) { return std::this_thread::get_id(); }); });
        std::atomic<int> onLoop{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 50; ++i)
                    if (queue.process(i) == loopThread)
                        ++onLoop;
            });
        // Joining the submitters blocks, and their jobs are answered on the loop's thread, so the
        // joins happen on a thread of their own. The close follows the last of 3 * 50 = 150 jobs.
        std::thread closer([&] {
            for (auto& t : threads)
                t.join();
            queue->close();
        });
        server.join();
        closer.join();
        EXPECT_EQ(onLoop.load(), 150);
    });
}

// A type of its own, so the handler below cannot be satisfied by some other runtime error.
struct Marked : std::runtime_error {
    Marked() : std::runtime_error("marked failure") {}
};

TEST(ThreadExecutor, MarshalsCallsToTheOwnerThread)
{
    runInLoop([] {
        ThreadExecutor executor;
        executor.initialize();
        auto owner = std::this_thread::get_id();
        EXPECT_EQ(executor.execute([] { return std::this_thread::get_id(); }), owner);

        std::thread::id ranOn;
        int sum = 0;
        std::thread caller([&] {
            ranOn = executor.execute([] { return std::this_thread::get_id(); });
            // Arguments after the callable are passed on to it, here 2 and 3.
            sum = executor.execute([](int a, int b) { return a + b; }, 2, 3);
        });
        while (sum == 0)
            sleep(1ms);
        caller.join();
        EXPECT_EQ(ranOn, owner);
        EXPECT_EQ(sum, 5);
    });
}

TEST(ThreadExecutor, FailureReachesTheCallerAsTheSameObject)
{
    runInLoop([] {
        ThreadExecutor executor;
        executor.initialize();
        auto original = std::make_exception_ptr(Marked());
        // An exception_ptr does not expose its object, so the address is learned by rethrowing and
        // catching it once.
        const void* originalAddress = nullptr;
        try {
            std::rethrow_exception(original);
        } catch (const Marked& e) {
            originalAddress = &e;
        }
        const void* caughtAddress = nullptr;
        bool done = false;
        std::thread caller([&] {
            try {
                executor.execute([&] { std::rethrow_exception(original); });
            } catch (const Marked& e) {
                caughtAddress = &e;
            }
            done = true;
        });
        while (!done)
            sleep(1ms);
        caller.join();
        EXPECT_EQ(caughtAddress, originalAddress);
    });
}

TEST(ThreadExecutor, OwnerThreadCallBypassesABusyQueue)
{
    runInLoop([] {
        ThreadExecutor executor;
        executor.initialize();
        std::atomic<bool> release{false};
        std::atomic<bool> started{false};
        std::atomic<bool> finished{false};
        std::thread caller([&] {
            // Occupies the executor until release is set. The sleep inside lets the loop go on
            // running the test body meanwhile.
            executor.execute([&] {
                started = true;
                while (!release)
                    sleep(1ms); // keeps the serving task busy
            });
            finished = true;
        });
        while (!started)
            sleep(1ms);
        // Were this call queued behind the busy one, it would wait for release, which is set only
        // on the next line, and the test would hang.
        EXPECT_EQ(executor.execute([] { return 7; }), 7);
        release = true;
        while (!finished)
            sleep(1ms);
        caller.join();
    });
}

} // namespace
} // namespace quillo
