/*
 * Runs folder scans on pool jobs and hands each result to the caller that asks for it. Starting a
 * folder gives it an id and queues it; a scanner stores the scan or its exception under that id,
 * and take() waits for either one. The queue, results and scanner count are guarded by the mutex
 * in Shared, while m_started has no lock and belongs to the calling side.
 */
#include "librarystorage/import/FolderScanQueue.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>

#include "core/runtime/TaskCondition.h"
#include "core/runtime/Time.h"
#include "core/runtime/WorkerPool.h"

namespace quillo {

// Scans wait in `queued`; up to `scanners` pool jobs take them one by one
// until none is left, so a worker is woken only when a scanner starts.
struct FolderScanQueue::Shared {
    struct Job {
        std::uint64_t id;
        URLNode folder; // nodes may be read on any thread
    };
    std::mutex mutex;
    TaskCondition finished;
    std::deque<Job> queued;
    unsigned running = 0;
    std::unordered_map<std::uint64_t, FolderScan> scans;
    std::unordered_map<std::uint64_t, std::exception_ptr> failures;
};

FolderScanQueue::FolderScanQueue(bool includeHidden, bool sizeAllGroups, unsigned scanners)
    : m_shared(std::make_shared<Shared>()),
      m_includeHidden(includeHidden),
      m_sizeAllGroups(sizeAllGroups),
      m_scanners(std::max(1u, scanners))
{
}

// Does not wait for scans under way: each scanner holds its own reference to Shared, finishes its
// current folder, finds the queue empty and stops.
FolderScanQueue::~FolderScanQueue()
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->queued.clear();
}

bool FolderScanQueue::enqueue(URLNode folder, bool first)
{
    // A worker thread scans in place: waiting there for the pool could stall it.
    if (m_started.contains(folder) || folder.schema() != "file" || WorkerPool::onWorkerThread())
        return false;
    const std::uint64_t id = ++m_nextID;
    m_started.emplace(folder, id);
    std::lock_guard lock(m_shared->mutex);
    // A folder wanted right now goes ahead of those started in advance, as its caller is about to
    // wait.
    if (first)
        m_shared->queued.push_front({id, folder});
    else
        m_shared->queued.push_back({id, folder});
    if (m_shared->running < m_scanners) {
        ++m_shared->running;
        // The job captures copies and the shared state, not this, because it may outlive the queue
        // object.
        WorkerPool::shared().post([shared = m_shared, includeHidden = m_includeHidden, sizeAll = m_sizeAllGroups] {
            std::unique_lock lock(shared->mutex);
            while (!shared->queued.empty()) {
                Shared::Job job = std::move(shared->queued.front());
                shared->queued.pop_front();
                // The lock is released during the disk work, so other scanners can fetch jobs and
                // the owner can add more.
                lock.unlock();
                FolderScan scan;
                std::exception_ptr failure;
                try {
                    scan = scanNativeFolder(job.folder.toNativePath(), includeHidden, sizeAll);
                } catch (...) {
                    failure = std::current_exception();
                }
                lock.lock();
                if (failure)
                    shared->failures.emplace(job.id, failure);
                else
                    shared->scans.emplace(job.id, std::move(scan));
                // One condition serves all ids, so all waiters wake and each looks for its own.
                shared->finished.notifyAll();
            }
            // Still under the lock that saw the queue empty. A folder added later therefore sees
            // the lowered count and starts a new scanner instead of being left behind.
            --shared->running;
        });
    }
    return true;
}

void FolderScanQueue::start(URLNode folder) { enqueue(folder, false); }

FolderScan FolderScanQueue::take(URLNode folder)
{
    auto it = m_started.find(folder);
    if (it == m_started.end()) {
        if (!enqueue(folder, true))
            return scanNativeFolder(folder.toNativePath(), m_includeHidden, m_sizeAllGroups);
        it = m_started.find(folder);
    }
    const std::uint64_t id = it->second;
    // Forgotten before the wait, so the folder can be started again under a new id; the id was
    // copied because erasing invalidates the iterator.
    m_started.erase(it);
    std::unique_lock lock(m_shared->mutex);
    std::optional<VirtualTimeHold> hold; // the loop is not idle while the scan runs
    for (;;) {
        if (auto scan = m_shared->scans.find(id); scan != m_shared->scans.end()) {
            FolderScan result = std::move(scan->second);
            m_shared->scans.erase(scan);
            return result;
        }
        if (auto failure = m_shared->failures.find(id); failure != m_shared->failures.end()) {
            const std::exception_ptr error = failure->second;
            m_shared->failures.erase(failure);
            // A failed scan throws here, on the taking thread, as it would have if scanned in
            // place.
            std::rethrow_exception(error);
        }
        if (!hold)
            hold.emplace();
        m_shared->finished.waitUninterruptible(lock);
    }
}

} // namespace quillo
