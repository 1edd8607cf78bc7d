/*
 * Lends worker processes, reusing idle ones and starting new ones up to a limit. A lease takes its
 * worker from acquire() and gives it back through release(), which either parks it as idle or
 * stops it. One mutex guards the idle list, the busy list and the lent count, while processes are
 * started and usually stopped outside it. The lent count also covers workers being started or
 * stopped, and shutdown() relies on this when it waits for zero.
 */
#include "imageio/raw/RawWorkerPool.h"

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <utility>

#include <unistd.h>

#include "imageio/raw/RawWorkerClient.h"
#include "imageio/raw/RawWorkerProcess.h"

namespace quillo {

RawWorkerPool::RawWorkerPool(Options options) : m_options(std::move(options)), m_owner(::getpid()) {}

// A forked child inherits the pool but not the workers, which belong to the parent. There the
// pointers are let go without running destructors, so the parent's processes are left alone.
RawWorkerPool::~RawWorkerPool()
{
    if (::getpid() == m_owner) {
        shutdown();
        return;
    }
    for (auto& idle : m_idle)
        (void)idle.release();
}

std::size_t RawWorkerPool::defaultWorkerCount()
{
    // hardware_concurrency() may return 0, which becomes 1; 4 stays 4 and 32 becomes 8.
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
}

RawWorkerPool& RawWorkerPool::shared()
{
    static RawWorkerPool pool{Options{}};
    return pool;
}

std::chrono::milliseconds RawWorkerPool::timeLimit() const
{
    return m_options.timeLimit.count() > 0 ? m_options.timeLimit : RawWorkerSettings::timeLimit();
}

RawWorkerPool::Lease RawWorkerPool::lend() { return Lease(*this, acquire()); }

std::unique_ptr<RawWorkerProcess> RawWorkerPool::acquire()
{
    // Looked up on each call, so after a change of the setting the idle workers of the old path
    // are retired below.
    const std::string executable =
        m_options.executable.empty() ? RawWorkerSettings::executable() : m_options.executable;
    const std::size_t capacity = std::max<std::size_t>(m_options.workers, 1);
    for (;;) {
        // Idle workers that died or belong to another executable; reaped
        // outside the lock.
        std::vector<std::unique_ptr<RawWorkerProcess>> unfit;
        {
            std::unique_lock lock(m_mutex);
            for (;;) {
                if (m_closed)
                    throw std::runtime_error("the RAW workers are shut down");
                for (auto& idle : m_idle)
                    if (idle->executable() != executable || !idle->isQuiet())
                        unfit.push_back(std::move(idle));
                // Moving a worker to unfit left a null entry behind.
                std::erase(m_idle, nullptr);
                if (!m_idle.empty()) {
                    auto worker = std::move(m_idle.back());
                    m_idle.pop_back();
                    m_busy.push_back(worker.get());
                    ++m_lent;
                    return worker;
                }
                // Leaves the lock without claiming a slot; unfit is destroyed at the end of this
                // pass and the outer loop tries again.
                if (!unfit.empty())
                    break;
                // The slot is claimed before the process exists. With a capacity of 2 and one
                // lent, the first of two callers raises the count to 2 and the second waits.
                if (m_lent < capacity) {
                    ++m_lent;
                    break;
                }
                m_changed.wait(lock);
            }
        }
        if (unfit.empty())
            break;
    }

    std::unique_ptr<RawWorkerProcess> worker;
    try {
        worker = std::make_unique<RawWorkerProcess>(executable);
    } catch (...) {
        // Gives the claimed slot back, or waiting callers and shutdown() would wait for it
        // forever.
        std::lock_guard lock(m_mutex);
        --m_lent;
        m_changed.notify_all();
        throw;
    }
    std::lock_guard lock(m_mutex);
    ++m_started;
    // The pool closed during the start, when this worker was not yet in m_busy for shutdown() to
    // kill.
    if (m_closed) {
        worker->stop();
        --m_lent;
        m_changed.notify_all();
        throw std::runtime_error("the RAW workers are shut down");
    }
    m_busy.push_back(worker.get());
    return worker;
}

// Returns an empty text for a worker that is kept, else what stop() reported.
std::string RawWorkerPool::release(std::unique_ptr<RawWorkerProcess> worker, bool keep)
{
    {
        std::lock_guard lock(m_mutex);
        std::erase(m_busy, worker.get());
        if (keep && !m_closed && worker->served() < m_options.requestsPerWorker) {
            m_idle.push_back(std::move(worker));
            --m_lent;
            m_changed.notify_all();
            return {};
        }
    }
    // Still counted as lent until reaped, so that shutdown() waits for it.
    const std::string ending = worker->stop();
    std::lock_guard lock(m_mutex);
    --m_lent;
    m_changed.notify_all();
    return ending;
}

// Blocks until every lease is given back, so the calling thread must not hold one. Later calls
// find nothing idle and only wait.
void RawWorkerPool::shutdown()
{
    std::vector<std::unique_ptr<RawWorkerProcess>> idle;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        idle.swap(m_idle);
        // Their loads fail and give them back, which reaps them.
        for (RawWorkerProcess* busy : m_busy)
            busy->kill();
        m_changed.notify_all();
    }
    idle.clear();
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_lent == 0; });
}

// Workers being started or stopped are in neither list, so busyCount() can exceed the busy ones
// given here.
std::vector<pid_t> RawWorkerPool::workerIds() const
{
    std::lock_guard lock(m_mutex);
    std::vector<pid_t> ids;
    for (const auto& idle : m_idle)
        ids.push_back(idle->id());
    for (const RawWorkerProcess* busy : m_busy)
        ids.push_back(busy->id());
    return ids;
}

std::size_t RawWorkerPool::busyCount() const
{
    std::lock_guard lock(m_mutex);
    return m_lent;
}

std::uint64_t RawWorkerPool::workersStarted() const
{
    std::lock_guard lock(m_mutex);
    return m_started;
}

RawWorkerPool::Lease::Lease(RawWorkerPool& pool, std::unique_ptr<RawWorkerProcess> worker)
    : m_pool(&pool), m_worker(std::move(worker))
{
}

// The moved-from lease has no worker left, so its destructor gives nothing back.
RawWorkerPool::Lease::Lease(Lease&& other) noexcept
    : m_pool(other.m_pool), m_worker(std::move(other.m_worker)), m_keep(other.m_keep)
{
}

RawWorkerPool::Lease::~Lease()
{
    if (m_worker)
        m_pool->release(std::move(m_worker), m_keep);
}

// Stops the worker even if it could be reused. A second call returns an empty text.
std::string RawWorkerPool::Lease::end()
{
    if (!m_worker)
        return {};
    return m_pool->release(std::move(m_worker), false);
}

} // namespace quillo
