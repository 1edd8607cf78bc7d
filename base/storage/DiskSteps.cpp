/*
 * Passes completed disk steps on to one process-wide observer, or drops them when none is set. The
 * pointer is not owned, so the observer must outlive its registration.
 */
#include "base/storage/DiskSteps.h"

#include <atomic>

namespace quillo {
namespace {

std::atomic<DiskStepObserver*> g_observer{nullptr};

} // namespace

void setDiskStepObserver(DiskStepObserver* observer) { g_observer.store(observer); }

void noteFileSynced(int fd)
{
    // Acquire pairs with the store above, so a thread that sees the pointer also sees the observer
    // fully built.
    if (DiskStepObserver* observer = g_observer.load(std::memory_order_acquire))
        observer->fileSynced(fd);
}

void noteRenamed(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (DiskStepObserver* observer = g_observer.load(std::memory_order_acquire))
        observer->renamed(from, to);
}

void noteFolderSynced(const std::filesystem::path& folder)
{
    if (DiskStepObserver* observer = g_observer.load(std::memory_order_acquire))
        observer->folderSynced(folder);
}

void noteRemoved(const std::filesystem::path& path)
{
    if (DiskStepObserver* observer = g_observer.load(std::memory_order_acquire))
        observer->removed(path);
}

} // namespace quillo
