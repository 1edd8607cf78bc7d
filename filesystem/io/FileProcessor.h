/*
 * Runs queued jobs on a fixed set of tasks: addFiles appends to a ring buffer and signals the
 * input event, processItems takes items off the front, and the outcome lands in a map keyed by
 * URL, after which the output event wakes callers of result. The tasks share these members without
 * a lock, so calls belong on the owning thread. finalize ends the workers, and the destructor
 * calls it if that hasn't happened yet.
 */
#pragma once
// A work queue of per-file jobs whose results are collected by URL. Worker
// tasks of the owning thread take the jobs in arrival order.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <boost/circular_buffer.hpp>

#include "base/url/URL.h"
#include "core/log/Log.h"
#include "core/runtime/ManualEvent.h"
#include "core/runtime/Task.h"

namespace quillo {

template <class Result, class... Args>
class FileProcessor {
public:
    // The job must not fail.
    using Job = std::function<Result(const URL&, const Args&...)>;

    explicit FileProcessor(Job process, int workerCount = 2) : m_process(std::move(process))
    {
        for (int i = 0; i < workerCount; ++i)
            m_workerTasks.push_back(runTask([this] { processItems(); }));
    }
    ~FileProcessor()
    {
        // The tasks captured this and must have ended before the members go.
        if (!m_finalized)
            finalize();
    }
    FileProcessor(const FileProcessor&) = delete;
    FileProcessor& operator=(const FileProcessor&) = delete;

    // Queues one job per URL, all with the same arguments.
    void addFiles(const std::vector<URL>& urls, const Args&... args)
    {
        bool wasEmpty = m_files.empty();
        std::size_t needed = m_files.size() + urls.size();
        if (m_files.capacity() < needed) {
            std::size_t capacity = m_files.capacity();
            // A full circular_buffer overwrites its oldest item on push_back, so room is made
            // first. From capacity 0, 600 URLs give 512, then 1024.
            while (capacity < needed)
                capacity = std::max<std::size_t>(512, 2 * capacity);
            m_files.set_capacity(capacity);
        }
        for (const auto& url : urls)
            m_files.push_back(InputItem{url, std::tuple<Args...>(args...)});
        // Signalled just when the queue stops being empty; a busy worker rechecks the queue before
        // it sleeps.
        if (wasEmpty && !urls.empty())
            m_inputEvent.emit();
    }

    // Waits until the URL's job is done. Throws when the processor was
    // finalized without it.
    Result result(const URL& url)
    {
        for (;;) {
            // Taken before the lookup, so the wait counts emits from that point and doesn't miss
            // one.
            std::uint64_t reference = m_outputEvent.emitCount();
            auto it = m_results.find(url);
            if (it != m_results.end())
                return it->second;
            if (m_finalized)
                throw std::runtime_error("File processor finalized before the result of " + url.toString());
            m_outputEvent.waitFor(durationMax, reference);
        }
    }

    bool hasResult(const URL& url) const { return m_results.contains(url); }

    // Drops the queued jobs and waits for the running ones.
    void finalize()
    {
        // The flag comes before the events, so woken workers and waiters find it set. Running jobs
        // still store their results.
        m_finalized = true;
        m_inputEvent.emit();
        m_outputEvent.emit();
        m_files.clear();
        for (auto& task : m_workerTasks)
            task.joinUninterruptible();
        m_workerTasks.clear();
    }

    std::size_t queued() const { return m_files.size(); }
    std::size_t capacity() const { return m_files.capacity(); }
    std::uint64_t inputEvents() const { return m_inputEvent.emitCount(); }

private:
    struct InputItem {
        URL path;
        std::tuple<Args...> arguments;
    };

    void processItems()
    {
        std::uint64_t seen = m_inputEvent.emitCount();
        for (;;) {
            while (!m_files.empty()) {
                // Moved out and popped first: while the job waits, another worker may pop or
                // addFiles may regrow the buffer.
                InputItem item = std::move(m_files.front());
                m_files.pop_front();
                Result result = run(item);
                // For a URL queued twice, the job that finishes later replaces the earlier result.
                m_results.insert_or_assign(item.path, std::move(result));
                m_outputEvent.emit();
                seen = m_inputEvent.emitCount();
            }
            if (m_finalized)
                return;
            seen = m_inputEvent.waitFor(durationMax, seen, false);
        }
    }

    Result run(const InputItem& item)
    {
        try {
            return std::apply([&](const Args&... args) { return m_process(item.path, args...); }, item.arguments);
        } catch (const std::exception& e) {
            constexpr LogChannel logger("quillo.filesystem.fileprocessor");
            logger.error("File job for {} failed: {}", item.path.toString(), e.what());
            // An entry is stored even after a failure, otherwise result() would go on waiting;
            // Result needs a default constructor for this.
            return Result{};
        }
    }

    Job m_process;
    boost::circular_buffer<InputItem> m_files;
    std::vector<Task> m_workerTasks;
    std::unordered_map<URL, Result> m_results;
    ManualEvent m_inputEvent;
    ManualEvent m_outputEvent;
    bool m_finalized = false;
};

} // namespace quillo
