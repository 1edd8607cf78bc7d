#pragma once
// The tasks serving peer calls, so that shutdown can end them before the
// libraries unload. Every authentication registers its task (once: a
// kept-alive connection's task serves many calls); shutdown
// interrupts the running ones, waits for them and refuses calls from then on.
#include <vector>
#include "core/runtime/Task.h"

namespace quillo::sync {

class ConnectionTracker {
public:
    // Throws an HTTP status error 503 "API has been shut down" after shutdown.
    void registerConnection();
    // Call from a task that is not registered here.
    void shutdown();
    bool isShutDown() const { return m_suspended; }
    // Slots in the list, ended tasks included (they are reused).
    std::size_t slotCount() const { return m_tasks.size(); }

private:
    bool m_suspended = false;
    std::vector<Task> m_tasks;
};

} // namespace quillo::sync
