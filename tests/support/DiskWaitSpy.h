#pragma once
// Counts the column-store reads that wait for the disk by the thread that
// makes them. While one is alive every byte counts as not in memory, unless
// it is made with cachedReads.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "base/columnstore/CachedFile.h"
#include "core/runtime/WorkerPool.h"

namespace quillo::test {

class DiskWaitSpy {
public:
    explicit DiskWaitSpy(bool cachedReads = false)
    {
        reset();
        columnstore::CachedFile::setWaitingReadForTesting(&read, cachedReads);
    }
    ~DiskWaitSpy() { columnstore::CachedFile::setWaitingReadForTesting(nullptr, true); }
    DiskWaitSpy(const DiskWaitSpy&) = delete;
    DiskWaitSpy& operator=(const DiskWaitSpy&) = delete;

    int onWorkers() const { return s_onWorkers; }
    int elsewhere() const { return s_elsewhere; }
    void reset()
    {
        s_onWorkers = 0;
        s_elsewhere = 0;
    }

private:
    static void read(int fd, std::uint64_t position, void* destination, std::size_t count,
                     const std::filesystem::path& path)
    {
        ++(WorkerPool::onWorkerThread() ? s_onWorkers : s_elsewhere);
        columnstore::CachedFile::preadAll(fd, position, destination, count, path);
    }

    static inline std::atomic<int> s_onWorkers{0};
    static inline std::atomic<int> s_elsewhere{0};
};

} // namespace quillo::test
