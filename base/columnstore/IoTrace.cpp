/*
 * Hands each reported file step to one optional observer, which is replaced and called under the
 * same mutex; an atomic flag spares the lock while none is set.
 */
#include "base/columnstore/IoTrace.h"

#include <atomic>
#include <mutex>

namespace quillo::columnstore {
namespace {

std::mutex traceMutex;
IoTraceObserver traceObserver;
std::atomic<bool> tracing{false};

} // namespace

void setIoTraceObserver(IoTraceObserver observer)
{
    std::lock_guard lock(traceMutex);
    traceObserver = std::move(observer);
    tracing = static_cast<bool>(traceObserver);
}

void traceIo(std::string_view step, const std::filesystem::path& path)
{
    if (!tracing.load(std::memory_order_relaxed))
        return;
    std::lock_guard lock(traceMutex);
    // Tested again because the observer may have been removed between the flag check and the lock.
    if (traceObserver)
        traceObserver(step, path);
}

} // namespace quillo::columnstore
