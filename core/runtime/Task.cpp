/*
 * Runs tasks as fibers on their thread's event loop, each with its own stack. runTask() enters the
 * body at once; suspend() and yieldNow() switch back to whoever resumed the task, and a wake puts
 * it in the loop's ready queue, from which resume() continues it. Waits work by token:
 * prepareWait() gives a new one, and only a wake carrying the current token counts. Code outside
 * tasks waits through ThreadWaiter behind the same interface. A task's wait state has no lock and
 * belongs to its loop's thread, so other threads post their wakes and interrupts to that loop.
 */
#include "core/runtime/Task.h"

#include <condition_variable>
#include <thread>
#include <vector>

#include <boost/context/protected_fixedsize_stack.hpp>

#include "core/Assert.h"
#include "core/log/Log.h"
#include "core/runtime/DeadlineTimer.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/TaskImpl.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUILLO_ASAN_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLO_ASAN_FIBERS 1
#endif
#endif

#ifdef QUILLO_ASAN_FIBERS
#include <sanitizer/common_interface_defs.h>
#endif

namespace quillo {
namespace detail {
namespace {

// AddressSanitizer keeps its own picture of the running stack: every switch
// between stacks is announced before it happens and confirmed after it.
// A fake stack save of null tells it that the stack left is ending.
inline void startSwitch([[maybe_unused]] void** fakeStackSave, [[maybe_unused]] const void* bottom,
                        [[maybe_unused]] std::size_t size)
{
#ifdef QUILLO_ASAN_FIBERS
    __sanitizer_start_switch_fiber(fakeStackSave, bottom, size);
#endif
}

inline void finishSwitch([[maybe_unused]] void* fakeStackSave, [[maybe_unused]] const void** previousBottom,
                         [[maybe_unused]] std::size_t* previousSize)
{
#ifdef QUILLO_ASAN_FIBERS
    __sanitizer_finish_switch_fiber(fakeStackSave, previousBottom, previousSize);
#endif
}

constexpr LogChannel logger("quillo.core.task");
constexpr std::size_t stackSize = 512 * 1024;
constexpr std::size_t cachedStacks = 64;

thread_local TaskImpl* t_currentTask = nullptr;
thread_local int t_yieldLocks = 0;
// Starts at 1, as Task::id() answers 0 for an empty handle.
std::atomic<std::uint64_t> g_nextTaskId{1};

// Stacks with a guard page, kept for reuse: mapping a fresh one per task is
// far slower than the task itself.
class PooledStackAllocator {
public:
    // The stack handed out is also written to `allocated`.
    explicit PooledStackAllocator(boost::context::stack_context* allocated) : m_allocated(allocated) {}

    boost::context::stack_context allocate()
    {
        auto& pool = freeStacks();
        if (!pool.empty()) {
            auto stack = pool.back();
            pool.pop_back();
            return *m_allocated = stack;
        }
        return *m_allocated = boost::context::protected_fixedsize_stack(stackSize).allocate();
    }

    void deallocate(boost::context::stack_context& stack) noexcept
    {
        auto& pool = freeStacks();
        if (pool.size() < cachedStacks) {
            pool.push_back(stack);
            return;
        }
        boost::context::protected_fixedsize_stack(stackSize).deallocate(stack);
    }

private:
    // Points to a local variable of start(): used by allocate() while the fiber is being created,
    // but not by deallocate(), which may run after that variable is gone.
    boost::context::stack_context* m_allocated;

    struct Pool : std::vector<boost::context::stack_context> {
        ~Pool()
        {
            for (auto& stack : *this)
                boost::context::protected_fixedsize_stack(stackSize).deallocate(stack);
        }
    };
    static Pool& freeStacks()
    {
        thread_local Pool pool;
        return pool;
    }
};

// Whether this thread runs the loop. Compares addresses only, so it may be
// asked of a loop that is gone.
bool onLoopThread(const EventLoop* loop) { return loop && EventLoop::current() == loop; }

void checkSwitchAllowed()
{
    QUILLO_ASSERT(t_yieldLocks == 0, "Attempt to wait while a yield lock is held");
}

// A thread's waits outside of tasks: on a thread with an event loop it keeps
// running the loop, elsewhere it blocks on a condition variable.
class ThreadWaiter final : public Waiter {
public:
    std::uint64_t prepareWait() override
    {
        std::lock_guard lock(m_mutex);
        m_loop = EventLoop::current();
        m_loopLife = m_loop ? m_loop->life() : nullptr;
        return ++m_token;
    }

    WakeReason suspend(std::uint64_t token, bool, std::optional<MonoTime> deadline) override
    {
        checkSwitchAllowed();
        EventLoop* loop = EventLoop::current();
        if (loop) {
            // Handlers run here may be the ones that call wake(), so the token is checked again
            // after each. A wake from another thread arrives as an empty post, which ends
            // runOne().
            while (!woken(token)) {
                if (deadline && loop->now() >= *deadline)
                    return WakeReason::timeout;
                loop->runOne(deadline);
            }
            return WakeReason::woken;
        }
        // A wake often follows within microseconds (a job answered by the
        // loop); spinning briefly saves the cost of sleeping in the kernel.
        for (int spin = 0; spin < spinRounds; ++spin) {
            if (m_wokenAtomic.load(std::memory_order_acquire) == token)
                return WakeReason::woken;
            std::this_thread::yield();
        }
        std::unique_lock lock(m_mutex);
        // Compared under the mutex that wake() holds when it stores m_woken, so a wake between the
        // check and the sleep cannot be missed.
        while (m_woken != token) {
            if (!deadline)
                m_condition.wait(lock);
            else if (m_condition.wait_until(lock, *deadline) == std::cv_status::timeout && m_woken != token)
                return WakeReason::timeout;
        }
        return WakeReason::woken;
    }

    void wake(std::uint64_t token) override
    {
        const EventLoop* loop;
        std::shared_ptr<LoopLife> life;
        {
            std::lock_guard lock(m_mutex);
            // A wake for an earlier wait is dropped: after prepareWait() has given 6, a late wake
            // with 5 changes nothing.
            if (token != m_token)
                return;
            m_woken = token;
            m_wokenAtomic.store(token, std::memory_order_release);
            loop = m_loop;
            life = m_loopLife;
        }
        // Ends the loop's wait for a handler; the loop may be gone by now.
        if (life && !onLoopThread(loop))
            life->post([] {});
        m_condition.notify_all();
    }

private:
    bool woken(std::uint64_t token)
    {
        std::lock_guard lock(m_mutex);
        return m_woken == token;
    }

    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::uint64_t m_token = 0;
    std::uint64_t m_woken = 0;
    // Copy of m_woken that the spin phase reads without the mutex.
    std::atomic<std::uint64_t> m_wokenAtomic{0};
    static constexpr int spinRounds = 200;
    const EventLoop* m_loop = nullptr; // compared, never used: it may be gone
    std::shared_ptr<LoopLife> m_loopLife;
};

std::shared_ptr<ThreadWaiter>& threadWaiter()
{
    thread_local auto waiter = std::make_shared<ThreadWaiter>();
    return waiter;
}

} // namespace

std::shared_ptr<Waiter> currentWaiter()
{
    if (t_currentTask)
        return t_currentTask->shared_from_this();
    return threadWaiter();
}

TaskImpl::TaskImpl(EventLoop& loop, std::function<void()> body, std::uint64_t id)
    : m_loop(loop), m_loopLife(loop.life()), m_body(std::move(body)), m_id(id)
{
}

TaskImpl::~TaskImpl()
{
    if (m_fiber) {
        // Never resumed to its end (its loop went away): leak the stack
        // instead of unwinding it.
        new boost::context::fiber(std::move(m_fiber));
    }
}

void TaskImpl::start()
{
    // The task owns itself from here until resume() sees it end, so a task whose handle was
    // dropped still runs on.
    m_keepAlive = self();
    boost::context::stack_context stack;
    m_fiber = boost::context::fiber(std::allocator_arg, PooledStackAllocator(&stack), [this](boost::context::fiber&& caller) {
        finishSwitch(nullptr, &m_callerStackBottom, &m_callerStackSize);
        m_caller = std::move(caller);
        try {
            m_body();
        } catch (const InterruptedException&) {
            logger.debug("Task {} ended by interruption", m_id);
        } catch (const boost::context::detail::forced_unwind&) {
            // Boost.Context unwinds a fiber's stack with this exception; swallowing it would break
            // the unwinding, so this handler must come before the catch-all.
            throw;
        } catch (const std::exception& e) {
            logger.error("Task terminated with uncaught exception: {}", e.what());
        } catch (...) {
            logger.error("Task terminated with uncaught exception of unknown type");
        }
        // Dropped while still on the task's stack and before the task counts as finished, so what
        // the body captured is released before a joiner continues.
        m_body = nullptr;
        // Set before the joiners are notified, or a woken joiner could find the task unfinished
        // and wait again with nobody left to wake it.
        m_finished.store(true, std::memory_order_release);
        {
            std::lock_guard lock(m_joinMutex);
            m_joiners.notifyAll();
        }
        startSwitch(nullptr, m_callerStackBottom, m_callerStackSize);
        return std::move(m_caller);
    });
    // Stacks grow down from sp.
    m_stackBottom = static_cast<const char*>(stack.sp) - stack.size;
    m_stackSize = stack.size;
    resume();
}

void TaskImpl::resume()
{
    QUILLO_ASSERT(m_fiber, "Resuming a task that is running or has ended");
    // Tasks can nest: one started inside another runs at once on top of it, so the outer one is
    // put back afterwards.
    TaskImpl* previous = t_currentTask;
    t_currentTask = this;
    void* fakeStack = nullptr;
    startSwitch(&fakeStack, m_stackBottom, m_stackSize);
    // Returns when the task switches out or ends. The fiber is empty after an end, and otherwise
    // holds the place to continue from.
    m_fiber = std::move(m_fiber).resume();
    finishSwitch(fakeStack, nullptr, nullptr);
    t_currentTask = previous;
    if (finished() && !m_fiber)
        m_keepAlive.reset(); // may destroy this object
}

void TaskImpl::switchOut()
{
    checkSwitchAllowed();
    void* fakeStack = nullptr;
    startSwitch(&fakeStack, m_callerStackBottom, m_callerStackSize);
    m_caller = std::move(m_caller).resume();
    // The task may have been resumed from another stack this time.
    finishSwitch(fakeStack, &m_callerStackBottom, &m_callerStackSize);
}

std::uint64_t TaskImpl::prepareWait() { return ++m_waitToken; }

// Clears the flag before throwing, so one interrupt() ends one wait and cleanup code can wait
// again.
void TaskImpl::throwIfInterrupted()
{
    if (m_interrupted) {
        m_interrupted = false;
        throw InterruptedException();
    }
}

WakeReason TaskImpl::suspend(std::uint64_t token, bool interruptible, std::optional<MonoTime> deadline)
{
    QUILLO_ASSERT(t_currentTask == this, "A task can only wait on its own behalf");
    checkSwitchAllowed();
    if (interruptible)
        throwIfInterrupted();
    // The wake came between prepareWait() and here, so going to sleep would lose it.
    if (m_earlyWake == token)
        return WakeReason::woken;
    // A yield or a newer wait has replaced this token since, so no wake could end this wait;
    // callers must check their condition again after returning.
    if (token != m_waitToken)
        return WakeReason::woken;

    m_waiting = true;
    m_waitInterruptible = interruptible;
    m_wakeReason = WakeReason::woken;
    std::optional<DeadlineTimer> timer;
    if (deadline) {
        timer.emplace(m_loop);
        // The timer carries the token too, so a timeout that comes late cannot end a later wait.
        timer->start(*deadline, [task = self(), token] { task->wakeLocal(token, WakeReason::timeout); });
    }
    auto keep = self();
    switchOut();
    if (timer)
        timer->cancel();
    WakeReason reason = m_wakeReason;
    if (reason == WakeReason::interrupted) {
        // interrupt() set the flag too; left set, it would make the next interruptible wait throw
        // a second time for the same request.
        m_interrupted = false;
        throw InterruptedException();
    }
    return reason;
}

void TaskImpl::wake(std::uint64_t token)
{
    if (onLoopThread(&m_loop)) {
        wakeLocal(token, WakeReason::woken);
        return;
    }
    // The captured self() keeps the task alive until the loop has handled the wake, even if every
    // other reference is dropped first.
    postToLoop([task = self(), token] { task->wakeLocal(token, WakeReason::woken); });
}

void TaskImpl::wakeLocal(std::uint64_t token, WakeReason reason)
{
    if (token != m_waitToken)
        return;
    if (m_waiting) {
        // The first reason wins: with m_waiting cleared, a timeout and a wake arriving together
        // put the task in the ready queue once, so it is not resumed twice.
        m_waiting = false;
        m_wakeReason = reason;
        m_loop.makeReady(self());
    } else if (reason == WakeReason::woken) {
        // Remembered for suspend(). A timeout needs no such note, as its timer starts only once
        // the task is waiting.
        m_earlyWake = token;
    }
}

void TaskImpl::yieldNow(bool interruptible)
{
    if (interruptible)
        throwIfInterrupted();
    ++m_waitToken; // a yield is not a wait: stale wakes must not end it
    // m_waiting stays false during a yield, so interrupt() only sets the flag and the check after
    // the switch does the throwing.
    m_loop.makeReady(self());
    auto keep = self();
    switchOut();
    if (interruptible)
        throwIfInterrupted();
}

void TaskImpl::interrupt()
{
    if (finished())
        return;
    // Stays set when the task is not in an interruptible wait; the next interruptible one then
    // throws at its start.
    m_interrupted = true;
    if (m_waiting && m_waitInterruptible) {
        m_waiting = false;
        m_wakeReason = WakeReason::interrupted;
        m_loop.makeReady(self());
    }
}


} // namespace detail

using detail::t_currentTask;

bool Task::running() const { return m_impl && !m_impl->finished(); }

std::uint64_t Task::id() const { return m_impl ? m_impl->id() : 0; }

void Task::interrupt() const
{
    if (!m_impl)
        return;
    if (detail::onLoopThread(&m_impl->loop()))
        m_impl->interrupt();
    else
        m_impl->postToLoop([impl = m_impl] { impl->interrupt(); });
}

namespace {
void joinTask(const std::shared_ptr<detail::TaskImpl>& impl, bool interruptible)
{
    if (!impl)
        return;
    QUILLO_ASSERT(impl.get() != t_currentTask, "A task cannot join itself");
    // The joiner queue is guarded by the task's own mutex.
    while (!impl->finished()) {
        std::unique_lock lock(impl->joinMutex());
        // The check in the loop condition is made without the mutex. Repeating it here closes the
        // gap in which the task could end and notify before this joiner is queued.
        if (impl->finished())
            break;
        detail::waitInQueue(impl->joiners(), lock, interruptible, std::nullopt);
    }
}
} // namespace

void Task::join() const { joinTask(m_impl, true); }
void Task::joinUninterruptible() const { joinTask(m_impl, false); }

Task runTask(std::function<void()> body)
{
    EventLoop* loop = EventLoop::current();
    QUILLO_ASSERT(loop, "Tasks need an event loop on their thread");
    auto impl = std::make_shared<detail::TaskImpl>(*loop, std::move(body), detail::g_nextTaskId.fetch_add(1));
    impl->start();
    return Task(std::move(impl));
}

Task currentTask()
{
    if (!t_currentTask)
        return {};
    return Task(std::static_pointer_cast<detail::TaskImpl>(t_currentTask->shared_from_this()));
}

bool inTask() { return t_currentTask != nullptr; }

namespace {
void yieldImpl(bool interruptible)
{
    if (t_currentTask) {
        t_currentTask->yieldNow(interruptible);
        return;
    }
    detail::checkSwitchAllowed();
    // Outside a task there is nothing to switch out of; the handlers that are ready now run
    // instead, without waiting for more.
    if (EventLoop* loop = EventLoop::current())
        loop->context().poll();
}

void sleepImpl(Duration duration, bool interruptible)
{
    auto deadline = currentTime() + duration;
    auto token = detail::prepareCurrentWait();
    // A plain wake does not shorten the sleep: each round takes a new token but keeps the same
    // absolute deadline, so a 2 s sleep with a stray wake at 0.5 s still ends at 2 s.
    while (token.waiter->suspend(token.token, interruptible, deadline) != detail::WakeReason::timeout) {
        token = detail::prepareCurrentWait();
    }
}
} // namespace

void yield() { yieldImpl(true); }
void yieldUninterruptible() { yieldImpl(false); }
void sleep(Duration duration) { sleepImpl(duration, true); }
void sleepUninterruptible(Duration duration) { sleepImpl(duration, false); }

YieldLock::YieldLock() { ++detail::t_yieldLocks; }
YieldLock::~YieldLock() { --detail::t_yieldLocks; }
bool yieldLockHeld() { return detail::t_yieldLocks > 0; }

} // namespace quillo
