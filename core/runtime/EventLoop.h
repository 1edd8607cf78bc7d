#pragma once
// The event loop of one thread: a Boost.Asio io_context plus the queue of
// tasks that are ready to run. Tasks of a thread only ever run on it.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "core/runtime/Time.h"

namespace quillo {

namespace detail {
class LoopLife;
class TaskImpl;
struct SignalWatch;
}

// Selects virtual time for a loop. Its clock starts at "start" and moves only
// when the loop has nothing else to do: no handler ready, no task runnable and
// no worker job awaited. It then jumps straight to the earliest timer deadline
// (or the deadline of a wait outside tasks), so timed code runs exactly and
// without waiting.
struct VirtualTime {
    MonoTime start = MonoTime(std::chrono::hours(1));
};

class EventLoop {
public:
    EventLoop();
    explicit EventLoop(VirtualTime time);
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // The loop of the calling thread, or null.
    static EventLoop* current();

    boost::asio::io_context& context() { return m_context; }

    // Runs until exit() is called.
    void run();
    // Ends run(); callable from any thread and from signal-driven handlers.
    void exit();
    // Ends run() when one of the signals arrives.
    void exitOnSignals(std::initializer_list<int> signals);

    // Queues a function to run on this loop's thread; callable from any thread.
    void post(std::function<void()> function);
    // What other threads post through; it takes no posts once the loop is gone.
    const std::shared_ptr<detail::LoopLife>& life() const { return m_life; }

    bool isOwnThread() const;

    bool onVirtualTime() const { return m_virtual != nullptr; }
    // The loop's clock: see currentTime().
    MonoTime now() const { return m_virtual ? m_virtual->now : MonoClock::now(); }

    // Runs one handler, waiting for one when none is ready. Returns false when
    // the deadline passed first. On virtual time, an idle loop fires the
    // earliest timer due by the deadline instead, or else moves to the deadline.
    bool runOne(std::optional<MonoTime> deadline = std::nullopt);

    // Internal: makes a task runnable. Loop thread only.
    void makeReady(std::shared_ptr<detail::TaskImpl> task);

    // Internal, for DeadlineTimer on virtual time. Loop thread only.
    using VirtualTimerKey = std::pair<MonoTime, std::uint64_t>;
    VirtualTimerKey addVirtualTimer(MonoTime due, std::function<void()> handler);
    void removeVirtualTimer(const VirtualTimerKey& key);

    // Internal: while held, virtual time stands still because the loop awaits
    // work on another thread. Loop thread only.
    void holdVirtualTime() { ++m_virtualHolds; }
    void releaseVirtualTime() { --m_virtualHolds; }

private:
    struct VirtualClock {
        MonoTime now;
        std::map<VirtualTimerKey, std::function<void()>> timers;
        std::uint64_t nextTimer = 0;
    };

    void drainReadyQueue();
    bool runOneOnVirtualTime(std::optional<MonoTime> deadline);

    boost::asio::io_context m_context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
    std::deque<std::shared_ptr<detail::TaskImpl>> m_ready;
    bool m_drainPosted = false;
    bool m_exitRequested = false;
    std::unique_ptr<detail::SignalWatch> m_signals;
    std::unique_ptr<VirtualClock> m_virtual; // null: the monotonic clock
    int m_virtualHolds = 0;
    std::size_t m_threadId;
    EventLoop* m_previous;
    std::shared_ptr<detail::LoopLife> m_life;
};

} // namespace quillo
