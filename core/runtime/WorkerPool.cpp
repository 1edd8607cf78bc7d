#include "core/runtime/WorkerPool.h"

#include <algorithm>
#include <chrono>

namespace quillo {
namespace {
thread_local bool t_workerThread = false;

// About the time a short job takes: a worker that has just finished one
// catches the next without being put to sleep and woken again.
constexpr auto spinTime = std::chrono::microseconds(50);

void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
} // namespace

WorkerPool::WorkerPool(unsigned threadCount)
{
    sem_init(&m_wakeups, 0, 0);
    threadCount = std::max(1u, threadCount);
    for (unsigned i = 0; i < threadCount; ++i)
        m_threads.emplace_back([this] { workLoop(); });
}

WorkerPool::~WorkerPool()
{
    unsigned sleepers = 0;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        sleepers = m_sleeping;
        m_free += m_sleeping;
        m_sleeping = 0;
    }
    for (unsigned i = 0; i < sleepers; ++i)
        sem_post(&m_wakeups);
    for (auto& thread : m_threads)
        thread.join();
    sem_destroy(&m_wakeups);
}

WorkerPool& WorkerPool::shared()
{
    // Never destroyed: workers may still be busy while static objects go.
    static WorkerPool* pool = new WorkerPool(std::max(2u, std::thread::hardware_concurrency()));
    return *pool;
}

bool WorkerPool::onWorkerThread() { return t_workerThread; }

bool WorkerPool::claimSleeperLocked()
{
    if (m_free != 0 || m_sleeping == 0)
        return false;
    --m_sleeping;
    ++m_free;
    return true;
}

void WorkerPool::post(std::function<void()> job)
{
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        m_queuedCount.store(m_jobs.size(), std::memory_order_release);
        wake = claimSleeperLocked();
    }
    if (wake)
        sem_post(&m_wakeups);
}

void WorkerPool::spinForJob() const
{
    const auto until = std::chrono::steady_clock::now() + spinTime;
    for (unsigned i = 1;; ++i) {
        if (m_queuedCount.load(std::memory_order_acquire) != 0)
            return;
        if (i % 64 == 0 && std::chrono::steady_clock::now() >= until)
            return;
        cpuRelax();
    }
}

void WorkerPool::workLoop()
{
    t_workerThread = true;
    std::unique_lock lock(m_mutex);
    ++m_free;
    bool spun = false;
    for (;;) {
        if (!m_jobs.empty()) {
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_queuedCount.store(m_jobs.size(), std::memory_order_release);
            --m_free;
            // Jobs left and nobody free to take them: pass the wake on.
            const bool wake = !m_jobs.empty() && claimSleeperLocked();
            lock.unlock();
            if (wake)
                sem_post(&m_wakeups);
            job();
            job = nullptr; // its captures go before the lock is taken
            lock.lock();
            ++m_free;
            spun = false;
            continue;
        }
        if (m_stopping) {
            --m_free;
            return;
        }
        if (!spun && !m_spinning) {
            m_spinning = true;
            spun = true;
            lock.unlock();
            spinForJob();
            lock.lock();
            m_spinning = false;
            continue;
        }
        --m_free;
        ++m_sleeping;
        lock.unlock();
        while (sem_wait(&m_wakeups) != 0) {
            // interrupted by a signal
        }
        lock.lock();
        spun = false; // whoever woke this worker counted it free again
    }
}

} // namespace quillo
