/*
 * Runs a callback in a new task at each expiry, once or periodically; rearm and stop raise a
 * generation number so that earlier expiries no longer count.
 */
#include "core/runtime/Timer.h"

#include "core/Assert.h"
#include "core/runtime/DeadlineTimer.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/Task.h"

namespace quillo {

struct Timer::State : std::enable_shared_from_this<Timer::State> {
    explicit State(EventLoop& loop, std::function<void()> cb) : loop(loop), timer(loop), callback(std::move(cb)) {}

    void schedule(MonoTime due)
    {
        pending = true;
        // The weak pointer lets State go while a handler is outstanding; the copied generation
        // makes a handler from before a stop return without firing.
        timer.start(due, [weak = weak_from_this(), generation = generation] {
            auto self = weak.lock();
            if (!self || generation != self->generation)
                return;
            self->fire();
        });
    }

    void fire()
    {
        pending = false;
        // Rescheduling comes first, so the callback can stop or rearm the timer. Counting from the
        // expiry avoids drift: with a 100 ms period, an expiry due at 500 but handled at 530 is
        // followed by 600.
        if (periodic)
            schedule(timer.expiry() + period);
        // The task owns a copy of the callback because it may outlive State.
        runTask([callback = callback] { callback(); });
    }

    EventLoop& loop;
    DeadlineTimer timer;
    std::function<void()> callback;
    std::uint64_t generation = 0;
    bool pending = false;
    bool periodic = false;
    Duration period{};
};

Timer::Timer(std::function<void()> callback)
{
    EventLoop* loop = EventLoop::current();
    QUILLO_ASSERT(loop, "Timers need an event loop on their thread");
    m_state = std::make_shared<State>(*loop, std::move(callback));
}

Timer::~Timer() { stop(); }

void Timer::rearm(Duration timeout, bool periodic)
{
    stop();
    m_state->periodic = periodic;
    m_state->period = timeout;
    m_state->schedule(m_state->loop.now() + timeout);
}

void Timer::stop()
{
    ++m_state->generation;
    m_state->pending = false;
    m_state->timer.cancel();
}

bool Timer::pending() const { return m_state->pending; }

} // namespace quillo
