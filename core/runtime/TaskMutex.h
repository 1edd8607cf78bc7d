#pragma once
// Mutexes for tasks; a waiting task lets the other tasks of its thread run.
// Also usable from worker threads, which then block.
#include <memory>
#include <mutex>

#include "core/runtime/Waiting.h"

namespace quillo {

class TaskMutex {
public:
    TaskMutex() = default;
    TaskMutex(const TaskMutex&) = delete;
    TaskMutex& operator=(const TaskMutex&) = delete;

    void lock();
    // Like lock, but an interrupted task gets InterruptedException.
    void lockInterruptible();
    bool try_lock();
    void unlock();

private:
    void lockImpl(bool interruptible);

    std::mutex m_mutex;
    bool m_locked = false;
    detail::WaitQueue m_waiters;
};

// Held by one waiter (task or thread) at a time, which may lock it again.
class RecursiveTaskMutex {
public:
    RecursiveTaskMutex() = default;
    RecursiveTaskMutex(const RecursiveTaskMutex&) = delete;
    RecursiveTaskMutex& operator=(const RecursiveTaskMutex&) = delete;

    void lock();
    void lockInterruptible();
    bool try_lock();
    void unlock();

private:
    void lockImpl(bool interruptible);

    std::mutex m_mutex;
    const void* m_owner = nullptr;
    int m_count = 0;
    detail::WaitQueue m_waiters;
};

} // namespace quillo
