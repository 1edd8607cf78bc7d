#pragma once
// Internal: the state of one task and of the thread waiter.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

#include <boost/context/fiber.hpp>

#include "core/runtime/LoopLife.h"
#include "core/runtime/Task.h"
#include "core/runtime/Waiting.h"

namespace quillo {
class EventLoop;
}

namespace quillo::detail {

class TaskImpl final : public Waiter {
public:
    TaskImpl(EventLoop& loop, std::function<void()> body, std::uint64_t id);
    ~TaskImpl() override;

    std::uint64_t prepareWait() override;
    WakeReason suspend(std::uint64_t token, bool interruptible, std::optional<MonoTime> deadline) override;
    void wake(std::uint64_t token) override;

    // Loop thread only.
    void start();
    void resume();
    void yieldNow(bool interruptible);
    void interrupt();
    bool finished() const { return m_finished.load(std::memory_order_acquire); }
    std::uint64_t id() const { return m_id; }
    EventLoop& loop() const { return m_loop; }
    // From another thread: runs "function" on the loop unless the loop is gone.
    void postToLoop(std::function<void()> function) { m_loopLife->post(std::move(function)); }

    // Waiters for the end of the task, guarded by joinMutex().
    std::mutex& joinMutex() { return m_joinMutex; }
    WaitQueue& joiners() { return m_joiners; }

private:
    void wakeLocal(std::uint64_t token, WakeReason reason);
    void switchOut();
    void throwIfInterrupted();
    std::shared_ptr<TaskImpl> self() { return std::static_pointer_cast<TaskImpl>(shared_from_this()); }

    EventLoop& m_loop;
    std::shared_ptr<LoopLife> m_loopLife;
    std::function<void()> m_body;
    std::uint64_t m_id;
    boost::context::fiber m_fiber;  // the task, while it is not running
    boost::context::fiber m_caller; // whoever resumed it, while it runs
    // The stacks on both sides of a switch, for AddressSanitizer.
    const void* m_stackBottom = nullptr;
    std::size_t m_stackSize = 0;
    const void* m_callerStackBottom = nullptr;
    std::size_t m_callerStackSize = 0;
    std::shared_ptr<TaskImpl> m_keepAlive;

    std::uint64_t m_waitToken = 0;
    bool m_waiting = false;
    bool m_waitInterruptible = false;
    WakeReason m_wakeReason = WakeReason::woken;
    std::uint64_t m_earlyWake = 0;
    bool m_interrupted = false;
    std::atomic<bool> m_finished{false};

    std::mutex m_joinMutex;
    WaitQueue m_joiners;
};

} // namespace quillo::detail
