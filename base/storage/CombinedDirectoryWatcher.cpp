/*
 * Merges the changes of several folder watches into one list that a single readChanges call can
 * wait on. Each folder gets a task that blocks on its own watch, appends what arrives to the
 * shared list and raises the signal; readChanges sleeps on that signal and empties the list. No
 * lock guards the list, so the reader and the tasks must run on one thread.
 */
#include "base/storage/CombinedDirectoryWatcher.h"

#include "core/log/Log.h"
#include "core/runtime/Task.h"

namespace quillo {
namespace {

constexpr LogChannel logger("nurvel.io.storagehandlers.vfs");

} // namespace

CountedRef<CombinedDirectoryWatcher> CombinedDirectoryWatcher::create(std::vector<StorageNode> directories)
{
    auto watcher = CountedRef<CombinedDirectoryWatcher>::create();
    // The tasks hold the shared part only: they outlive a dropped watcher.
    std::shared_ptr<Shared> shared = watcher->m_shared;
    for (auto& directory : directories) {
        runTask([shared, directory] {
            try {
                DirectoryWatcherRef watch = directory.watch(true);
                if (!watch)
                    throw std::runtime_error("No directory watcher available");
                std::vector<DirectoryChange> changes;
                for (;;) {
                    // Some watchers replace the vector and others append to it; clearing it first
                    // suits both and keeps old changes from being passed on twice.
                    changes.clear();
                    if (!watch->readChanges(changes, durationMax))
                        continue;
                    shared->changes.insert(shared->changes.end(), changes.begin(), changes.end());
                    shared->changeSignal.emit();
                }
            } catch (const InterruptedException&) {
                throw;
            } catch (const std::exception& e) {
                logger.warn("Directory watcher task failed for {}: {}", directory.url().toString(), e.what());
                logger.debug("Full error: {}", e.what());
            }
        });
    }
    return watcher;
}

bool CombinedDirectoryWatcher::readChanges(std::vector<DirectoryChange>& changes, Duration timeout)
{
    // Kept apart because adding durationMax to the current time would overflow. With a timeout of
    // zero and an empty list the loop returns false without waiting.
    bool unlimited = timeout < Duration::zero() || timeout == durationMax;
    MonoTime deadline = unlimited ? MonoTime::max() : MonoClock::now() + timeout;
    // Taken before the list is tested, so the first wait measures new signals against that earlier
    // count.
    std::uint64_t reference = m_shared->changeSignal.emitCount();
    while (m_shared->changes.empty()) {
        if (unlimited) {
            reference = m_shared->changeSignal.waitFor(durationMax, reference, false);
        } else {
            Duration left = deadline - MonoClock::now();
            if (left <= Duration::zero())
                return false;
            reference = m_shared->changeSignal.waitFor(left, reference, false);
        }
    }
    changes.insert(changes.end(), m_shared->changes.begin(), m_shared->changes.end());
    m_shared->changes.clear();
    return true;
}

} // namespace quillo
