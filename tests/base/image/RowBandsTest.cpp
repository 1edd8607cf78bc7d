/*
 * Checks that a range of rows is split into bands that cover each row once, that an exception in a
 * band reaches the caller, and that nested use from pool threads does not deadlock. The callbacks
 * may run at the same time, so they count in atomics.
 */
#include <atomic>
#include <future>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "base/image/RowBands.h"
#include "core/runtime/WorkerPool.h"

namespace quillo {
namespace {

TEST(RowBandsTest, EveryRowOnceInBands)
{
    struct Case {
        int rows;
        unsigned threads;
    };
    for (const Case c : {Case{0, 4}, Case{1, 8}, Case{7, 1}, Case{7, 3}, Case{100, 8}, Case{1001, 64}}) {
        std::vector<std::atomic<int>> seen(static_cast<std::size_t>(c.rows));
        std::atomic<int> calls{0};
        forEachRowBand(c.rows, c.threads, [&](int begin, int end) {
            // An empty band counts as a failure, so with no rows the callback must not run, and
            // one row for eight threads must not produce idle calls.
            ASSERT_LT(begin, end);
            ++calls;
            for (int y = begin; y < end; ++y)
                ++seen[y];
        });
        for (int y = 0; y < c.rows; ++y)
            EXPECT_EQ(seen[y].load(), 1) << c.rows << " rows, row " << y;
        if (c.threads == 1) {
            EXPECT_EQ(calls.load(), 1);
        }
    }
}

TEST(RowBandsTest, AFailingBandIsRaisedAfterTheOthersEnd)
{
    std::atomic<int> done{0};
    EXPECT_THROW(forEachRowBand(64, 4,
                                [&](int begin, int end) {
                                    // Bands do not overlap, so exactly one contains row 10 and
                                    // throws, wherever the borders fall.
                                    if (begin <= 10 && 10 < end)
                                        throw std::runtime_error("band failed");
                                    done += end - begin;
                                }),
                 std::runtime_error);
    EXPECT_GT(done.load(), 0);
}

TEST(RowBandsTest, CallersOnEveryPoolThreadFinish)
{
    // Each caller occupies a pool thread and asks for more threads than are free.
    WorkerPool& pool = WorkerPool::shared();
    std::vector<std::promise<int>> results(pool.threadCount());
    std::vector<std::future<int>> futures;
    for (auto& result : results)
        futures.push_back(result.get_future());
    // With the pool's threads taken up by callers, a caller that merely waited for helpers could
    // wait forever. Such a fault would show as a hang in get() below, not as a failed comparison.
    for (auto& result : results)
        pool.post([&result] {
            std::atomic<int> rows{0};
            forEachRowBand(200, 8, [&](int begin, int end) { rows += end - begin; });
            result.set_value(rows.load());
        });
    for (auto& future : futures)
        EXPECT_EQ(future.get(), 200);
}

} // namespace
} // namespace quillo
