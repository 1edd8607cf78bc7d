#pragma once
// A counting semaphore whose waiters are served by descending priority,
// first come first served within one priority. Thread-safe.
#include <mutex>

#include "core/Assert.h"
#include "core/runtime/Waiting.h"

namespace quillo {

class TaskSemaphore {
public:
    explicit TaskSemaphore(int count) : m_available(count) {}
    TaskSemaphore(const TaskSemaphore&) = delete;
    TaskSemaphore& operator=(const TaskSemaphore&) = delete;

    // Interruptible.
    void lock(int priority = 0)
    {
        std::unique_lock lock(m_mutex);
        if (m_available > 0 && m_waiters.empty()) {
            --m_available;
            return;
        }
        // A releasing party hands its place to the first waiter directly.
        while (detail::waitInQueue(m_waiters, lock, true, std::nullopt, priority, [this] { ++m_available; }) !=
               detail::WakeReason::woken) {
        }
    }

    bool tryLock()
    {
        std::lock_guard lock(m_mutex);
        if (m_available > 0 && m_waiters.empty()) {
            --m_available;
            return true;
        }
        return false;
    }

    void unlock()
    {
        std::lock_guard lock(m_mutex);
        if (!m_waiters.notifyOne())
            ++m_available;
    }

    int available() const
    {
        std::lock_guard lock(m_mutex);
        return m_available;
    }

private:
    mutable std::mutex m_mutex;
    int m_available;
    detail::WaitQueue m_waiters;
};

} // namespace quillo
