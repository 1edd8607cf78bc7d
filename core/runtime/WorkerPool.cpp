#include "core/runtime/WorkerPool.h"

#include <algorithm>

namespace quillo {
namespace {
thread_local bool t_workerThread = false;
}

WorkerPool::WorkerPool(unsigned threadCount)
{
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
    m_condition.notify_all();
    for (auto& thread : m_threads)
        thread.join();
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
    m_condition.notify_one();
}

void WorkerPool::workLoop()
{
    t_workerThread = true;
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_condition.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

} // namespace quillo
