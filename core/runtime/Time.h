#pragma once
#include <chrono>

namespace quillo {

using MonoClock = std::chrono::steady_clock;
using MonoTime = MonoClock::time_point;
using Duration = std::chrono::nanoseconds;


// The largest duration: "no limit".
inline constexpr Duration durationMax = Duration::max();

// The time of the calling thread's event loop: virtual when that loop runs on
// virtual time, the monotonic clock otherwise (also on threads without a loop).
// Deadlines of waits, sleeps and timers are taken from it.
MonoTime currentTime();

class EventLoop;

// Keeps the virtual time of the calling thread's loop from moving while the
// loop awaits work on another thread, which would otherwise look idle.
// Does nothing on the monotonic clock.
class VirtualTimeHold {
public:
    VirtualTimeHold();
    ~VirtualTimeHold();
    VirtualTimeHold(const VirtualTimeHold&) = delete;
    VirtualTimeHold& operator=(const VirtualTimeHold&) = delete;

private:
    EventLoop* m_loop = nullptr;
};

} // namespace quillo
