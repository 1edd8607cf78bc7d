#pragma once
// The event loop of one thread: a Boost.Asio io_context plus the queue of
// tasks that are ready to run. Tasks of a thread only ever run on it.
#include <atomic>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "core/runtime/Time.h"

namespace quillo {

namespace detail {
class TaskImpl;
struct SignalWatch;
}

class EventLoop {
public:
    EventLoop();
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

    bool isOwnThread() const;

    // Runs one handler, waiting for one when none is ready. Returns false when
    // the deadline passed first.
    bool runOne(std::optional<MonoTime> deadline = std::nullopt);

    // Internal: makes a task runnable. Loop thread only.
    void makeReady(std::shared_ptr<detail::TaskImpl> task);

private:
    void drainReadyQueue();

    boost::asio::io_context m_context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
    std::deque<std::shared_ptr<detail::TaskImpl>> m_ready;
    bool m_drainPosted = false;
    bool m_exitRequested = false;
    std::unique_ptr<detail::SignalWatch> m_signals;
    std::size_t m_threadId;
    EventLoop* m_previous;
};

} // namespace quillo
