#pragma once
// Waits (as a task) until a condition holds.
#include <chrono>
#include <functional>

#include "core/runtime/Task.h"

namespace quillo::test {

// Checks the condition every 10 ms for up to 5 s; its last answer is returned.
inline bool eventually(const std::function<bool()>& condition)
{
    using namespace std::chrono_literals;
    for (int i = 0; i < 500; ++i) {
        if (condition())
            return true;
        sleep(10ms);
    }
    return condition();
}

// Checks the condition every 100 ms until it holds or the timeout passes.
inline bool eventuallyWithin(const std::function<bool()>& condition, Duration timeout)
{
    using namespace std::chrono_literals;
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        sleep(100ms);
    }
    return true;
}

} // namespace quillo::test
