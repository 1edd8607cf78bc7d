#pragma once
// Native folders scanned on the worker pool ahead of the walk that needs them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "filesystem/url/URLNode.h"
#include "librarystorage/import/FolderScan.h"

namespace quillo {

// Scans native folders on the worker pool, at most `scanners` at a time:
// started ahead on the event-loop thread, taken in any order. Scans not
// taken when it goes are dropped.
class FolderScanQueue {
public:
    FolderScanQueue(bool includeHidden, bool sizeAllGroups, unsigned scanners);
    ~FolderScanQueue();
    FolderScanQueue(const FolderScanQueue&) = delete;
    FolderScanQueue& operator=(const FolderScanQueue&) = delete;

    // Starts the scan of a "file" folder unless it was started.
    void start(URLNode folder);
    bool started(URLNode folder) const { return m_started.contains(folder); }
    // Scans started and not yet taken.
    std::size_t waiting() const { return m_started.size(); }
    // The folder's scan, started now when it was not; waits for it.
    FolderScan take(URLNode folder);

private:
    // False when the folder is not scanned on the pool.
    bool enqueue(URLNode folder, bool first);

    struct Shared;
    std::shared_ptr<Shared> m_shared;
    std::unordered_map<URLNode, std::uint64_t> m_started;
    std::uint64_t m_nextID = 0;
    bool m_includeHidden;
    bool m_sizeAllGroups;
    unsigned m_scanners;
};

} // namespace quillo
