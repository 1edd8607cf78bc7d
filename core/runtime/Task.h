#pragma once
// Cooperative, stackful tasks. Code in a task waits in plain blocking style;
// a wait switches to the next ready task of the same thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "core/runtime/Time.h"

namespace quillo {

namespace detail {
class TaskImpl;
}

// Thrown by an interruptible wait of a task that was interrupted.
class InterruptedException : public std::runtime_error {
public:
    InterruptedException() : std::runtime_error("Task was interrupted") {}
};

// A handle of a task. Copies refer to the same task.
class Task {
public:
    Task() = default;
    explicit Task(std::shared_ptr<detail::TaskImpl> impl) : m_impl(std::move(impl)) {}

    explicit operator bool() const { return m_impl != nullptr; }
    bool running() const;
    std::uint64_t id() const;

    // The next interruptible wait of the task (or the current one) throws
    // InterruptedException. Callable from any thread.
    void interrupt() const;
    // Waits until the task has ended. An empty or ended task returns at once.
    void join() const;
    void joinUninterruptible() const;

    bool operator==(const Task& other) const { return m_impl == other.m_impl; }

    const std::shared_ptr<detail::TaskImpl>& impl() const { return m_impl; }

private:
    std::shared_ptr<detail::TaskImpl> m_impl;
};

// Starts a task on the calling thread's event loop. The task runs at once,
// until its first wait, then the caller goes on.
Task runTask(std::function<void()> body);

// The running task, or an empty handle outside of tasks.
Task currentTask();
bool inTask();

// Lets the other ready tasks run. Outside a task it runs ready handlers of the loop.
void yield();
void yieldUninterruptible();

void sleep(Duration duration);
void sleepUninterruptible(Duration duration);

// While one is held on a thread, no task switch may happen there: a wait is an internal error.
class YieldLock {
public:
    YieldLock();
    ~YieldLock();
    YieldLock(const YieldLock&) = delete;
    YieldLock& operator=(const YieldLock&) = delete;
};
bool yieldLockHeld();

} // namespace quillo
