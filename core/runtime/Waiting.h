#pragma once
// The machinery under every wait: a waiter (a task, or a thread outside of
// tasks) suspends with a token; a wake with that token, from any thread,
// resumes it. Primitives keep their waiters in a WaitQueue under their mutex.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/intrusive/list.hpp>

#include "core/runtime/Time.h"

namespace quillo::detail {

enum class WakeReason { woken, timeout, interrupted };

class Waiter : public std::enable_shared_from_this<Waiter> {
public:
    virtual ~Waiter() = default;
    // Starts a new wait and returns its token; wakes with older tokens are ignored.
    virtual std::uint64_t prepareWait() = 0;
    // Suspends until woken with the token, the deadline passes or (when
    // interruptible) the task is interrupted, which throws InterruptedException.
    virtual WakeReason suspend(std::uint64_t token, bool interruptible, std::optional<MonoTime> deadline) = 0;
    // Thread-safe.
    virtual void wake(std::uint64_t token) = 0;
};

// The running task of this thread, or the thread's own waiter.
std::shared_ptr<Waiter> currentWaiter();

struct WaitToken {
    std::shared_ptr<Waiter> waiter;
    std::uint64_t token = 0;
    void wake() const { waiter->wake(token); }
};

inline WaitToken prepareCurrentWait()
{
    auto waiter = currentWaiter();
    auto token = waiter->prepareWait();
    return {std::move(waiter), token};
}

struct WaitEntry : boost::intrusive::list_base_hook<boost::intrusive::link_mode<boost::intrusive::safe_link>> {
    WaitToken token;
    int priority = 0;
    bool notified = false;
};

// Waiters of one primitive, by descending priority, first come first served
// within a priority. Not synchronised: the owner's mutex guards it.
class WaitQueue {
public:
    bool empty() const { return m_entries.empty(); }

    void push(WaitEntry& entry)
    {
        auto it = m_entries.begin();
        while (it != m_entries.end() && it->priority >= entry.priority)
            ++it;
        m_entries.insert(it, entry);
    }

    // Removes an entry that was not notified; false when it had been.
    bool remove(WaitEntry& entry)
    {
        if (!entry.is_linked())
            return false;
        m_entries.erase(m_entries.iterator_to(entry));
        return true;
    }

    // Wakes the first waiter; false when there was none.
    bool notifyOne()
    {
        if (m_entries.empty())
            return false;
        WaitEntry& entry = m_entries.front();
        m_entries.pop_front();
        entry.notified = true;
        entry.token.wake();
        return true;
    }

    void notifyAll()
    {
        while (notifyOne()) {
        }
    }

private:
    boost::intrusive::list<WaitEntry> m_entries;
};

// Waits in a queue while the caller holds "lock", which is released during the
// wait and held again on return. Returns woken only when notified through the
// queue (also when the notice raced with a timeout), timeout otherwise. A
// notice that came with an interruption is passed on to the next waiter
// before the exception leaves; "unusedNotice" runs when nobody took it.
struct NoUnusedNotice {
    void operator()() const {}
};

template <class Lock, class UnusedNotice = NoUnusedNotice>
WakeReason waitInQueue(WaitQueue& queue, Lock& lock, bool interruptible, std::optional<MonoTime> deadline,
                       int priority = 0, UnusedNotice unusedNotice = {})
{
    WaitEntry entry;
    entry.token = prepareCurrentWait();
    entry.priority = priority;
    queue.push(entry);
    for (;;) {
        lock.unlock();
        WakeReason reason;
        try {
            reason = entry.token.waiter->suspend(entry.token.token, interruptible, deadline);
        } catch (...) {
            lock.lock();
            if (!queue.remove(entry) && !queue.notifyOne())
                unusedNotice();
            throw;
        }
        lock.lock();
        if (entry.notified)
            return WakeReason::woken;
        if (reason == WakeReason::timeout) {
            queue.remove(entry);
            return WakeReason::timeout;
        }
        entry.token.token = entry.token.waiter->prepareWait(); // spurious: wait again
    }
}

} // namespace quillo::detail
