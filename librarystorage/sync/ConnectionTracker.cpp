#include "librarystorage/sync/ConnectionTracker.h"

#include "base/net/Http.h"

namespace quillo::sync {

void ConnectionTracker::registerConnection()
{
    if (m_suspended)
        throw HttpStatusError(503, "API has been shut down");
    Task task = currentTask();
    // A kept-alive connection registers its task once, however many calls it serves.
    Task* freeSlot = nullptr;
    for (Task& slot : m_tasks) {
        if (slot == task)
            return;
        if (!freeSlot && !slot.running())
            freeSlot = &slot;
    }
    if (freeSlot)
        *freeSlot = std::move(task);
    else
        m_tasks.push_back(std::move(task));
}

void ConnectionTracker::shutdown()
{
    m_suspended = true;
    // No call registers any more, so the list stays as it is during the walk.
    for (const Task& task : m_tasks) {
        if (task.running()) {
            task.interrupt();
            task.joinUninterruptible();
        }
    }
    m_tasks.clear();
}

} // namespace quillo::sync
