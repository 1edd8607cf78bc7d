/*
 * Serves queued calls in a task on the thread that calls initialize; the destructor closes the
 * queue before joining that task.
 */
#include "core/runtime/ThreadExecutor.h"

namespace quillo {

void ThreadExecutor::initialize()
{
    m_thread = std::this_thread::get_id();
    m_queue = createJobQueue<WorkItem, std::exception_ptr>();
    m_task = runTask([queue = m_queue] { queue->runWorkLoop([](WorkItem& item) { return item.worker(); }); });
}

ThreadExecutor::~ThreadExecutor()
{
    if (m_task.running()) {
        m_queue->close();
        m_task.joinUninterruptible();
    }
}

} // namespace quillo
