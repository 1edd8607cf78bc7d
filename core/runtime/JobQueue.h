#pragma once
// Hands single jobs from submitters on any thread to one serving task and
// each result back to the task that submitted the job.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/runtime/Channel.h"
#include "core/runtime/TaskCondition.h"

namespace quillo {

template <class In, class Out, std::size_t Length = 16>
class JobQueueImpl {
public:
    struct JobInput {
        In input;
        std::uint64_t id = 0;
    };

    JobQueueImpl() : m_inputQueue(Length) {}

    // Waits while all places are taken, then until the job is served.
    // Fails with ChannelClosedError on a closed queue.
    Out process(In input)
    {
        std::uint64_t id = m_idCounter.fetch_add(1) + 1;
        m_inputQueue.put(JobInput{std::move(input), id});
        std::unique_lock lock(m_mutex);
        for (;;) {
            auto it = m_finishedJobs.find(id);
            if (it != m_finishedJobs.end()) {
                Out result = std::move(it->second);
                m_finishedJobs.erase(it);
                return result;
            }
            m_finishCondition.waitUninterruptible(lock);
        }
    }

    // Serves one job; false when the queue is closed and empty.
    template <class Callback>
    bool computeJob(Callback&& callback)
    {
        JobInput job;
        if (!m_inputQueue.tryGet(job))
            return false;
        Out result = callback(job.input);
        {
            std::lock_guard lock(m_mutex);
            m_finishedJobs.insert_or_assign(job.id, std::move(result));
        }
        m_finishCondition.notifyAll();
        return true;
    }

    // Serves jobs in queue order until the queue is closed and drained.
    template <class Callback>
    void runWorkLoop(Callback&& callback)
    {
        while (computeJob(callback)) {
        }
    }

    // Jobs already queued are still served.
    void close() { m_inputQueue.close(); }

    std::size_t queuedJobs() const { return m_inputQueue.size(); }
    std::size_t storedResults()
    {
        std::lock_guard lock(m_mutex);
        return m_finishedJobs.size();
    }

private:
    Channel<JobInput> m_inputQueue;
    std::atomic<std::uint64_t> m_idCounter{0};
    std::mutex m_mutex;
    TaskCondition m_finishCondition;
    std::unordered_map<std::uint64_t, Out> m_finishedJobs;
};

// A shared handle of a job queue; copies refer to the same queue.
template <class In, class Out, std::size_t Length = 16>
class JobQueue {
public:
    using Impl = JobQueueImpl<In, Out, Length>;

    JobQueue() = default;
    explicit JobQueue(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

    explicit operator bool() const { return m_impl != nullptr; }
    Impl* operator->() const { return m_impl.get(); }
    Impl& operator*() const { return *m_impl; }

    Out process(In input) const { return m_impl->process(std::move(input)); }

private:
    std::shared_ptr<Impl> m_impl;
};

template <class In, class Out, std::size_t Length = 16>
JobQueue<In, Out, Length> createJobQueue()
{
    return JobQueue<In, Out, Length>(std::make_shared<JobQueueImpl<In, Out, Length>>());
}

} // namespace quillo
