/*
 * Hands out bands through an atomic counter instead of assigning them up front. forEachRowBand
 * posts one job per extra thread, claims bands itself through runBands, then waits until doneBands
 * reaches bandCount and rethrows the stored failure.
 */
#include "base/image/RowBands.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "core/runtime/WorkerPool.h"

namespace quillo {

namespace {

// Each posted job shares ownership, since a job may start after the caller has returned. Such a
// late job draws a number past the last band and leaves without touching work, whose target may be
// gone by then.
struct BandState {
    int rowCount = 0;
    int bandRows = 0;
    int bandCount = 0;
    std::atomic<int> nextBand{0};
    std::mutex mutex;
    std::condition_variable finished;
    int doneBands = 0;
    std::exception_ptr failure;
    const std::function<void(int, int)>* work = nullptr;

    // Runs bands until none is left to claim.
    void runBands()
    {
        for (;;) {
            const int band = nextBand.fetch_add(1);
            if (band >= bandCount)
                return;
            const int begin = band * bandRows;
            const int end = std::min(rowCount, begin + bandRows);
            std::exception_ptr error;
            try {
                (*work)(begin, end);
            } catch (...) {
                error = std::current_exception();
            }
            // A failed band counts as done too, otherwise the caller would wait forever. The
            // remaining bands still run, and only the first error is kept.
            std::lock_guard lock(mutex);
            if (error && !failure)
                failure = error;
            if (++doneBands == bandCount)
                finished.notify_all();
        }
    }
};

} // namespace

unsigned availableImageThreads()
{
    return WorkerPool::shared().threadCount() + 1;
}

void forEachRowBand(int rowCount, unsigned threads, const std::function<void(int begin, int end)>& work)
{
    if (rowCount <= 0)
        return;
    threads = std::min<unsigned>(threads, static_cast<unsigned>(rowCount));
    if (threads <= 1) {
        work(0, rowCount);
        return;
    }
    auto state = std::make_shared<BandState>();
    state->rowCount = rowCount;
    // A few bands per thread even out rows of unequal cost.
    const int bands = std::min<int>(rowCount, static_cast<int>(threads) * 4);
    // For 10 rows on 2 threads, 8 bands are wanted and bandRows rounds up to 2, so bandCount
    // becomes 5. Keeping 8 would create bands that begin past the last row.
    state->bandRows = (rowCount + bands - 1) / bands;
    state->bandCount = (rowCount + state->bandRows - 1) / state->bandRows;
    state->work = &work;
    for (unsigned i = 1; i < threads; ++i)
        WorkerPool::shared().post([state] { state->runBands(); });
    state->runBands();
    std::unique_lock lock(state->mutex);
    state->finished.wait(lock, [&] { return state->doneBands == state->bandCount; });
    if (state->failure)
        std::rethrow_exception(state->failure);
}

} // namespace quillo
