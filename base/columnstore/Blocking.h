#pragma once
// Runs a blocking file operation on a worker thread when called from a task,
// so the event loop goes on meanwhile; elsewhere it runs directly.
#include <utility>

#include "core/runtime/Task.h"
#include "core/runtime/WorkerPool.h"

namespace quillo::columnstore {

template <class F>
auto blocking(F&& function)
{
    if (inTask() && !WorkerPool::onWorkerThread())
        return runInWorker(std::forward<F>(function));
    return function();
}

} // namespace quillo::columnstore
