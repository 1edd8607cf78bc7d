#pragma once
// The clock and one-shot timer the task scheduler runs on. The default uses
// the event loop's clock, so a loop on virtual time drives it in tests.
#include <functional>
#include <memory>
#include "core/runtime/Time.h"

namespace quillo::registry {

class SchedulerTimer {
public:
    virtual ~SchedulerTimer() = default;
    // (Re)starts the one-shot timer.
    virtual void rearm(Duration timeout) = 0;
    virtual void stop() = 0;
};

class SchedulerClock {
public:
    virtual ~SchedulerClock() = default;
    virtual MonoTime now() = 0;
    // The callback runs in a task of its own.
    virtual std::unique_ptr<SchedulerTimer> makeTimer(std::function<void()> callback) = 0;
};

// The calling thread's event loop clock and timers.
std::shared_ptr<SchedulerClock> loopSchedulerClock();

} // namespace quillo::registry
