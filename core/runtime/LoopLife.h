#pragma once
// Internal: posting to an event loop from other threads. A loop that has been
// destroyed takes no more posts: a worker finishing a job for a task of a loop
// that is gone drops its wake instead of touching freed memory.
#include <functional>
#include <memory>
#include <mutex>

namespace quillo {
class EventLoop;
}

namespace quillo::detail {

class LoopLife {
public:
    explicit LoopLife(EventLoop& loop) : m_loop(&loop) {}

    // Posts to the loop unless it is gone; answers whether it did.
    bool post(std::function<void()> function);
    // Called by the loop as it is destroyed.
    void end();

private:
    std::mutex m_mutex;
    EventLoop* m_loop;
};

} // namespace quillo::detail
