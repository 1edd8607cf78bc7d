/*
 * Both mutexes guard their state with a std::mutex and park waiters in a queue; unlock frees the
 * lock and wakes one waiter, which then competes for it again.
 */
#include "core/runtime/TaskMutex.h"

#include "core/Assert.h"

namespace quillo {

void TaskMutex::lockImpl(bool interruptible)
{
    std::unique_lock lock(m_mutex);
    // A wake doesn't hand over the lock: another caller may take it before the woken waiter
    // returns, so the state is checked again.
    while (m_locked)
        detail::waitInQueue(m_waiters, lock, interruptible, std::nullopt);
    m_locked = true;
}

void TaskMutex::lock() { lockImpl(false); }
void TaskMutex::lockInterruptible() { lockImpl(true); }

bool TaskMutex::try_lock()
{
    std::lock_guard lock(m_mutex);
    if (m_locked)
        return false;
    m_locked = true;
    return true;
}

void TaskMutex::unlock()
{
    std::lock_guard lock(m_mutex);
    QUILLO_ASSERT(m_locked, "Unlocking a task mutex that is not locked");
    m_locked = false;
    m_waiters.notifyOne();
}

void RecursiveTaskMutex::lockImpl(bool interruptible)
{
    auto self = detail::currentWaiter();
    std::unique_lock lock(m_mutex);
    // The owner never waits for itself: after three locks m_count is 3, and only the third unlock
    // frees the mutex.
    if (m_owner == self.get()) {
        ++m_count;
        return;
    }
    while (m_owner)
        detail::waitInQueue(m_waiters, lock, interruptible, std::nullopt);
    m_owner = self.get();
    m_count = 1;
}

void RecursiveTaskMutex::lock() { lockImpl(false); }
void RecursiveTaskMutex::lockInterruptible() { lockImpl(true); }

bool RecursiveTaskMutex::try_lock()
{
    auto self = detail::currentWaiter();
    std::lock_guard lock(m_mutex);
    if (m_owner && m_owner != self.get())
        return false;
    m_owner = self.get();
    // Without an owner m_count is 0, so a first lock gives 1 and re-entry adds a level.
    ++m_count;
    return true;
}

void RecursiveTaskMutex::unlock()
{
    auto self = detail::currentWaiter();
    std::lock_guard lock(m_mutex);
    QUILLO_ASSERT(m_owner == self.get() && m_count > 0, "Unlocking a recursive task mutex held by another task");
    if (--m_count == 0) {
        m_owner = nullptr;
        m_waiters.notifyOne();
    }
}

} // namespace quillo
