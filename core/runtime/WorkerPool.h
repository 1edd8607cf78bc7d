#pragma once
// A fixed pool of threads for CPU and blocking work. A task hands work to the
// pool and waits for it as a task, so the event loop keeps running.
#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include <semaphore.h>

#include "core/runtime/Time.h"
#include "core/runtime/Waiting.h"

namespace quillo {

class WorkerPool {
public:
    explicit WorkerPool(unsigned threadCount);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The process-wide pool, started on first use.
    static WorkerPool& shared();
    static bool onWorkerThread();

    unsigned threadCount() const { return static_cast<unsigned>(m_threads.size()); }

    // Queues a job; it runs on one of the pool's threads.
    void post(std::function<void()> job);

    // Runs "function" on a worker thread and waits for it (not interruptible:
    // the job may use the caller's data). Its failure is raised here.
    // Called on a worker thread it runs the function directly.
    template <class F>
    auto run(F&& function) -> std::invoke_result_t<F>
    {
        using Result = std::invoke_result_t<F>;
        if (onWorkerThread())
            return function();
        struct Shared {
            std::mutex mutex;
            bool done = false;
            detail::WaitToken waiter;
        };
        auto shared = std::make_shared<Shared>();
        shared->waiter = detail::prepareCurrentWait();
        VirtualTimeHold hold; // the loop is not idle while the job runs
        std::exception_ptr failure;
        std::optional<std::conditional_t<std::is_void_v<Result>, int, Result>> result;
        post([&, shared] {
            try {
                if constexpr (std::is_void_v<Result>) {
                    function();
                    result.emplace(0);
                } else {
                    result.emplace(function());
                }
            } catch (...) {
                failure = std::current_exception();
            }
            // Woken after the lock is let go: the caller, resumed at once,
            // must not find it still held by a worker that lost its processor.
            detail::WaitToken waiter;
            {
                std::lock_guard lock(shared->mutex);
                shared->done = true;
                waiter = shared->waiter;
            }
            waiter.wake();
        });
        for (;;) {
            shared->waiter.waiter->suspend(shared->waiter.token, false, std::nullopt);
            std::lock_guard lock(shared->mutex);
            if (shared->done)
                break;
            shared->waiter.token = shared->waiter.waiter->prepareWait();
        }
        if (failure)
            std::rethrow_exception(failure);
        if constexpr (!std::is_void_v<Result>)
            return std::move(*result);
    }

private:
    void workLoop();
    // Under the mutex: moves one sleeping worker to the awake ones when no
    // awake worker is free to take the queue; true when it must be woken.
    bool claimSleeperLocked();
    // Waits a little for a job without sleeping.
    void spinForJob() const;

    std::mutex m_mutex;
    // One token per sleeping worker woken. A post never waits on it, unlike
    // a condition variable's signal, which may wait for woken workers to be
    // scheduled.
    sem_t m_wakeups;
    std::deque<std::function<void()>> m_jobs;
    // The queue's length, for the spinning worker's look without the mutex.
    std::atomic<std::size_t> m_queuedCount{0};
    // Workers awake and not running a job, the woken ones included: each
    // looks at the queue under the mutex before it sleeps.
    unsigned m_free = 0;
    unsigned m_sleeping = 0;
    bool m_spinning = false; // at most one free worker spins
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// Runs "function" in the shared worker pool and waits for its result.
template <class F>
auto runInWorker(F&& function)
{
    return WorkerPool::shared().run(std::forward<F>(function));
}

// Lets go of the value on a worker thread without waiting: freeing a large
// one (a million records), when this held the last reference, does not hold
// the calling thread. Never throws: when the pool takes no job, the value is
// freed here.
template <class T>
void freeOnWorker(T value) noexcept
{
    try {
        auto held = std::make_shared<T>(std::move(value));
        WorkerPool::shared().post([held] { T released = std::move(*held); });
    } catch (...) {
        // Not handed over: freed here instead.
    }
}

} // namespace quillo
