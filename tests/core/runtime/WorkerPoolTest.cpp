#include "core/runtime/WorkerPool.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/Task.h"
#include "support/LoopTest.h"

namespace quillo::worker_pool_test {
namespace {

using namespace std::chrono_literals;

// Counts the runs of each job.
class RunCounts {
public:
    explicit RunCounts(std::size_t jobs) : m_runs(jobs) {}

    void ran(std::size_t job)
    {
        m_runs[job].fetch_add(1);
        m_total.fetch_add(1);
    }
    std::size_t total() const { return m_total.load(); }

    // Waits for "count" runs in all (a lost wake-up shows as a failure,
    // not a hang), then checks each job ran once.
    void expectEachOnce(std::size_t count) const
    {
        const auto giveUp = std::chrono::steady_clock::now() + 60s;
        while (total() < count && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(total(), count) << "jobs never ran";
        for (std::size_t i = 0; i < m_runs.size(); ++i)
            ASSERT_EQ(m_runs[i].load(), 1) << "job " << i;
    }

private:
    std::vector<std::atomic<int>> m_runs;
    std::atomic<std::size_t> m_total{0};
};

// A pause of 0 to maxMicroseconds, so that workers fall asleep between
// some jobs and find the next one awake before others.
void pauseUpTo(std::minstd_rand& random, int maxMicroseconds)
{
    const int pause = std::uniform_int_distribution<int>(0, maxMicroseconds)(random);
    if (pause > maxMicroseconds / 2)
        std::this_thread::sleep_for(std::chrono::microseconds(pause));
}

TEST(WorkerPool, JobsPostedFromSeveralThreadsRunOnceEach)
{
    struct Case {
        unsigned workers;
        unsigned posters;
        std::size_t jobsPerPoster;
        int maxPauseMicroseconds; // between posts
    };
    const Case cases[] = {
        {1, 1, 3000, 0},
        {1, 4, 1000, 200},
        {2, 1, 2000, 300},
        {3, 8, 500, 0},
        {8, 4, 800, 150},
        {16, 2, 1500, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.posters << " posters");
        const std::size_t jobs = c.posters * c.jobsPerPoster;
        RunCounts counts(jobs);
        WorkerPool pool(c.workers);
        std::vector<std::thread> posters;
        for (unsigned p = 0; p < c.posters; ++p)
            posters.emplace_back([&, p] {
                std::minstd_rand random(p + 1);
                for (std::size_t i = 0; i < c.jobsPerPoster; ++i) {
                    const std::size_t job = p * c.jobsPerPoster + i;
                    pool.post([&counts, job] { counts.ran(job); });
                    if (c.maxPauseMicroseconds > 0)
                        pauseUpTo(random, c.maxPauseMicroseconds);
                }
            });
        for (auto& poster : posters)
            poster.join();
        counts.expectEachOnce(jobs);
    }
}

TEST(WorkerPool, JobsPostedByJobsRunOnceEach)
{
    // Each job posts the next of its chain: the queue is fed from the
    // workers themselves while others sleep or spin.
    for (unsigned workers : {1u, 2u, 6u}) {
        SCOPED_TRACE(workers);
        constexpr std::size_t chains = 5;
        constexpr std::size_t length = 400;
        RunCounts counts(chains * length);
        WorkerPool pool(workers);
        std::function<void(std::size_t, std::size_t)> step = [&](std::size_t chain, std::size_t at) {
            counts.ran(chain * length + at);
            if (at + 1 < length)
                pool.post([&step, chain, at] { step(chain, at + 1); });
        };
        for (std::size_t chain = 0; chain < chains; ++chain)
            pool.post([&step, chain] { step(chain, 0); });
        counts.expectEachOnce(chains * length);
    }
}

TEST(WorkerPool, ShutdownRunsTheJobsStillQueued)
{
    struct Case {
        unsigned workers;
        bool busy; // every worker is in a job when the pool goes
    };
    for (const Case& c : {Case{1, true}, Case{4, true}, Case{4, false}, Case{12, false}}) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, busy " << c.busy);
        constexpr std::size_t queued = 500;
        RunCounts counts(queued);
        std::atomic<bool> release{false};
        std::atomic<unsigned> blocked{0};
        {
            auto pool = std::make_unique<WorkerPool>(c.workers);
            if (c.busy) {
                for (unsigned i = 0; i < c.workers; ++i)
                    pool->post([&] {
                        ++blocked;
                        while (!release)
                            std::this_thread::sleep_for(100us);
                    });
                while (blocked < c.workers)
                    std::this_thread::sleep_for(100us);
            } else {
                std::this_thread::sleep_for(2ms); // every worker asleep
            }
            for (std::size_t i = 0; i < queued; ++i)
                pool->post([&counts, i] { counts.ran(i); });
            std::thread releaser([&] {
                std::this_thread::sleep_for(5ms);
                release = true;
            });
            pool.reset();
            releaser.join();
        }
        EXPECT_EQ(counts.total(), queued);
        counts.expectEachOnce(queued);
    }
}

TEST(WorkerPool, AnIdlePoolStopsWhetherItsWorkersSleepOrSpin)
{
    for (auto idle : {0us, 20us, 5000us}) {
        auto pool = std::make_unique<WorkerPool>(6);
        std::atomic<int> ran{0};
        pool->post([&] { ++ran; });
        std::this_thread::sleep_for(idle);
        pool.reset(); // joins its threads
        EXPECT_EQ(ran.load(), 1);
    }
}

TEST(WorkerPool, ManyTasksWaitingForShortJobsEachGetTheirOwnResults)
{
    // Tasks of one loop run short jobs in turn, some of them interrupted
    // meanwhile: a wait for a job is not interruptible, so every job runs
    // once and hands its own result back; the interruption shows at the
    // task's next interruptible wait.
    constexpr std::size_t taskCount = 24;
    constexpr std::size_t jobsPerTask = 150;
    RunCounts counts(taskCount * jobsPerTask);
    WorkerPool pool(4);
    std::vector<std::size_t> finished(taskCount, 0);
    std::vector<bool> interruptedSeen(taskCount, false);
    test::runInLoop([&] {
        std::vector<Task> tasks;
        for (std::size_t t = 0; t < taskCount; ++t)
            tasks.push_back(runTask([&, t] {
                for (std::size_t i = 0; i < jobsPerTask; ++i) {
                    const std::size_t job = t * jobsPerTask + i;
                    const std::size_t back = pool.run([&counts, job] {
                        counts.ran(job);
                        return job * 3;
                    });
                    EXPECT_EQ(back, job * 3);
                    ++finished[t];
                }
                try {
                    sleep(1h);
                } catch (const InterruptedException&) {
                    interruptedSeen[t] = true;
                }
            }));
        for (std::size_t t = 0; t < taskCount; t += 3)
            tasks[t].interrupt(); // while its jobs run
        sleep(1ms);
        for (std::size_t t = 0; t < taskCount; ++t)
            tasks[t].interrupt();
        for (auto& task : tasks)
            task.join();
    });
    counts.expectEachOnce(taskCount * jobsPerTask);
    for (std::size_t t = 0; t < taskCount; ++t) {
        EXPECT_EQ(finished[t], jobsPerTask) << t;
        EXPECT_TRUE(interruptedSeen[t]) << t;
    }
}

} // namespace
} // namespace quillo::worker_pool_test
