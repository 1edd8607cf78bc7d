#pragma once
// An event that wakes every waiter each time it is emitted. Thread-safe.
#include <cstdint>
#include <mutex>

#include "core/runtime/Waiting.h"

namespace quillo {

class ManualEvent {
public:
    ManualEvent() = default;
    ManualEvent(const ManualEvent&) = delete;
    ManualEvent& operator=(const ManualEvent&) = delete;

    void emit()
    {
        std::lock_guard lock(m_mutex);
        ++m_emitCount;
        m_waiters.notifyAll();
    }

    std::uint64_t emitCount() const
    {
        std::lock_guard lock(m_mutex);
        return m_emitCount;
    }

    // Waits for the next emit; returns the new emit count.
    std::uint64_t wait() { return waitFor(durationMax, emitCount(), true); }
    std::uint64_t waitUninterruptible() { return waitFor(durationMax, emitCount(), false); }

    // Waits until the emit count differs from "reference" or the time is up;
    // returns the emit count then.
    std::uint64_t waitFor(Duration timeout, std::uint64_t reference, bool interruptible = true)
    {
        std::optional<MonoTime> deadline;
        if (timeout != durationMax)
            deadline = currentTime() + timeout;
        std::unique_lock lock(m_mutex);
        while (m_emitCount == reference) {
            if (detail::waitInQueue(m_waiters, lock, interruptible, deadline) == detail::WakeReason::timeout)
                break;
        }
        return m_emitCount;
    }

private:
    mutable std::mutex m_mutex;
    std::uint64_t m_emitCount = 0;
    detail::WaitQueue m_waiters;
};

} // namespace quillo
