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

} // namespace quillo::test
