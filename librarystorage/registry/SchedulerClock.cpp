/*
 * Backs the scheduler's clock and timer interfaces with the event loop's time and Timer, through
 * two adapters that only forward calls.
 */
#include "librarystorage/registry/SchedulerClock.h"

#include "core/runtime/Timer.h"

namespace quillo::registry {

namespace {

class LoopTimer final : public SchedulerTimer {
public:
    explicit LoopTimer(std::function<void()> callback) : m_timer(std::move(callback)) {}
    void rearm(Duration timeout) override { m_timer.rearm(timeout); }
    void stop() override { m_timer.stop(); }

private:
    Timer m_timer;
};

class LoopClock final : public SchedulerClock {
public:
    MonoTime now() override { return currentTime(); }
    std::unique_ptr<SchedulerTimer> makeTimer(std::function<void()> callback) override
    {
        // The caller owns the timer, which holds no reference to the clock and so may outlive it.
        return std::make_unique<LoopTimer>(std::move(callback));
    }
};

} // namespace

std::shared_ptr<SchedulerClock> loopSchedulerClock() { return std::make_shared<LoopClock>(); }

} // namespace quillo::registry
