#include "core/runtime/WorkerPool.h"

#include <algorithm>

namespace quillo {
namespace {
thread_local bool t_workerThread = false;
}

WorkerPool::WorkerPool(unsigned threadCount)
{
    sem_init(&m_queued, 0, 0);
    threadCount = std::max(1u, threadCount);
    for (unsigned i = 0; i < threadCount; ++i)
        m_threads.emplace_back([this] { workLoop(); });
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    for (std::size_t i = 0; i < m_threads.size(); ++i)
        sem_post(&m_queued);
    for (auto& thread : m_threads)
        thread.join();
    sem_destroy(&m_queued);
}

WorkerPool& WorkerPool::shared()
{
    // Never destroyed: workers may still be busy while static objects go.
    static WorkerPool* pool = new WorkerPool(std::max(2u, std::thread::hardware_concurrency()));
    return *pool;
}

bool WorkerPool::onWorkerThread() { return t_workerThread; }

void WorkerPool::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    sem_post(&m_queued);
}

void WorkerPool::workLoop()
{
    t_workerThread = true;
    for (;;) {
        while (sem_wait(&m_queued) != 0) {
            // interrupted by a signal
        }
        std::function<void()> job;
        {
            std::lock_guard lock(m_mutex);
            if (m_jobs.empty()) // stopping
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

} // namespace quillo
