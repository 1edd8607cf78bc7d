#pragma once
#include <chrono>

namespace quillo {

using MonoClock = std::chrono::steady_clock;
using MonoTime = MonoClock::time_point;
using Duration = std::chrono::nanoseconds;

using namespace std::chrono_literals;

// The largest duration: "no limit".
inline constexpr Duration durationMax = Duration::max();

} // namespace quillo
