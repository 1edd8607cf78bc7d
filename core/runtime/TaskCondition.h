#pragma once
// A condition variable for tasks and threads, over any lockable (a TaskMutex
// or a std::mutex). A notify from any thread wakes waiters on any thread.
#include <mutex>
#include <optional>

#include "core/runtime/Waiting.h"

namespace quillo {

class TaskCondition {
public:
    TaskCondition() = default;
    TaskCondition(const TaskCondition&) = delete;
    TaskCondition& operator=(const TaskCondition&) = delete;

    // "lock" is held on entry and on return. Interruptible.
    template <class Lock>
    void wait(Lock& lock)
    {
        waitImpl(lock, true, std::nullopt);
    }
    template <class Lock>
    void waitUninterruptible(Lock& lock)
    {
        waitImpl(lock, false, std::nullopt);
    }
    // False when the time ran out before a notify.
    template <class Lock>
    bool waitFor(Lock& lock, Duration timeout)
    {
        return waitImpl(lock, true, currentTime() + timeout);
    }
    template <class Lock, class Predicate>
    void wait(Lock& lock, Predicate predicate)
    {
        while (!predicate())
            wait(lock);
    }

    void notify()
    {
        std::lock_guard guard(m_mutex);
        m_waiters.notifyOne();
    }
    void notifyAll()
    {
        std::lock_guard guard(m_mutex);
        m_waiters.notifyAll();
    }

private:
    // Releases the caller's lock only after joining the queue, so a notify
    // given under that lock can't be missed.
    template <class Lock>
    bool waitImpl(Lock& userLock, bool interruptible, std::optional<MonoTime> deadline)
    {
        std::unique_lock guard(m_mutex);
        struct Both {
            std::unique_lock<std::mutex>& guard;
            Lock& user;
            bool userLocked = true;
            void unlock()
            {
                if (userLocked) {
                    user.unlock();
                    userLocked = false;
                }
                guard.unlock();
            }
            void lock() { guard.lock(); }
        } both{guard, userLock};
        detail::WakeReason reason;
        try {
            reason = detail::waitInQueue(m_waiters, both, interruptible, deadline);
        } catch (...) {
            guard.unlock();
            userLock.lock();
            throw;
        }
        guard.unlock();
        userLock.lock();
        return reason == detail::WakeReason::woken;
    }

    std::mutex m_mutex;
    detail::WaitQueue m_waiters;
};

} // namespace quillo
