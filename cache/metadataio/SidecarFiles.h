#pragma once
// Reading and replacing whole XMP sidecar files, and the lock that keeps
// rewrites of one sidecar apart. Called in a task, the file work runs on
// the shared worker pool while the task waits, so the event loop goes on.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/runtime/Task.h"
#include "core/runtime/WorkerPool.h"
#include "filesystem/url/URLNode.h"

namespace quillo {

// Runs blocking file work: from a task on the shared worker pool, waiting
// for it as a task; elsewhere (worker and plain threads) in place.
template <class F>
auto runFileWork(F&& work)
{
    if (inTask())
        return WorkerPool::shared().run(std::forward<F>(work));
    return work();
}

// The file's bytes, or nullopt when no file is there. Read errors throw.
std::optional<std::string> readSidecarFile(URLNode url);
// Replaces the file whole: a native file through a synced temporary sibling
// renamed onto it, others through their storage handler.
void replaceSidecarFile(URLNode url, std::string_view bytes);

// One mutex per sidecar location, for the length of a read-modify-write.
// It blocks its thread: take it only where the file work runs (inside
// runFileWork). The table keeps only the locations in use.
class SidecarLock {
public:
    explicit SidecarLock(URLNode url);
    ~SidecarLock();
    SidecarLock(const SidecarLock&) = delete;
    SidecarLock& operator=(const SidecarLock&) = delete;

    // Locations with a holder or a waiter (for tests).
    static std::size_t activeCount();

private:
    std::string m_key;
    std::unique_lock<std::mutex> m_lock;
};

} // namespace quillo
