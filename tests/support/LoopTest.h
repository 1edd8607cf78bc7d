#pragma once
// Runs a test body as a task of a fresh event loop and returns when it ends.
#include <exception>
#include <functional>

#include "core/runtime/EventLoop.h"
#include "core/runtime/Task.h"

namespace quillo::test {

inline void runInLoop(EventLoop& loop, const std::function<void()>& body)
{
    std::exception_ptr failure;
    runTask([&] {
        try {
            body();
        } catch (...) {
            failure = std::current_exception();
        }
        loop.exit();
    });
    loop.run();
    if (failure)
        std::rethrow_exception(failure);
}

inline void runInLoop(const std::function<void()>& body)
{
    EventLoop loop;
    runInLoop(loop, body);
}

// The same on virtual time: sleeps, timers and timeouts take no real time and
// end exactly at their deadlines, which currentTime() tells.
inline void runOnVirtualTime(const std::function<void()>& body)
{
    EventLoop loop(VirtualTime{});
    runInLoop(loop, body);
}

} // namespace quillo::test
