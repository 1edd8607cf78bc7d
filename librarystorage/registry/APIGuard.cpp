#include "librarystorage/registry/APIGuard.h"

#include <chrono>
#include <stdexcept>

#include "core/runtime/Task.h"

namespace quillo::registry {

APIGuard::Scope APIGuard::lock()
{
    if (m_shutdown)
        throw std::runtime_error("Library not available");
    return Scope(*this);
}

void APIGuard::suspend()
{
    m_shutdown = true;
    // The counted calls run in other tasks of this thread: poll.
    while (m_lockCounter > 0)
        sleepUninterruptible(std::chrono::milliseconds(1));
}

} // namespace quillo::registry
