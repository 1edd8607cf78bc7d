#pragma once
// A local copy of a remote file that fills on demand: a read first copies
// the bytes it needs from the source (with read-ahead to the next 64 KiB
// boundary) into a temporary file, then reads them from there. Everything
// but read() runs on the owner thread of the cache. The temporary file is
// read and written there directly, not on a worker: readers on worker
// threads wait for the owner, so the owner must never wait for a worker.
#include <array>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "base/handles/CountedRef.h"
#include "base/storage/FileStream.h"
#include "core/runtime/Task.h"
#include "core/runtime/TaskCondition.h"
#include "core/runtime/TaskMutex.h"
#include "core/runtime/ThreadExecutor.h"
#include "filesystem/remote/CacheTempFile.h"

namespace quillo {

class CachedFile {
public:
    using RefCountPolicy = ExternalSharedRefCounter;
    // SHA-256 of the URL text.
    using Hash = std::array<std::uint8_t, 32>;

    struct Range {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;

        std::uint64_t end() const { return offset + length; }
        bool operator==(const Range&) const = default;
    };

    static constexpr std::size_t bufferSize = 524'288;      // largest chunk fetched at once
    static constexpr std::uint64_t readAheadBlock = 65'536; // fetches end on such a boundary

    // Takes over the source; copies nothing yet. Owner thread.
    CachedFile(std::shared_ptr<ThreadExecutor> executor, std::shared_ptr<CacheFolder> folder, const Hash& hash,
               FileStream source);
    ~CachedFile();
    CachedFile(const CachedFile&) = delete;
    CachedFile& operator=(const CachedFile&) = delete;

    const Hash& hash() const { return m_hash; }
    std::uint64_t size() const { return m_size; }
    // Whether the source was open at creation.
    bool isValid() const { return m_isValid; }

    // Fills the whole buffer from "offset" on. Any thread; the caller waits.
    void read(std::uint64_t offset, std::span<std::byte> buffer);

    // Owner thread.
    bool isCached(std::uint64_t offset, std::uint64_t length) const;
    const std::vector<Range>& cachedRanges() const { return m_ranges; }
    const std::filesystem::path& temporaryPath() const { return m_file.path(); }

private:
    void readOnOwner(std::uint64_t offset, std::span<std::byte> buffer);
    void cacheRange(std::uint64_t offset, std::uint64_t length, std::unique_lock<TaskMutex>& lock);
    void cacheTask();
    void finishCopy();
    void failCopy(std::exception_ptr failure);
    void recordRange(Range range);
    // The copied range with the greatest offset not above "offset", or null.
    const Range* rangeAtOrBefore(std::uint64_t offset) const;
    void closeAndRemoveFile();

    FileStream m_source;
    Hash m_hash;
    CacheTempFile m_file;
    std::vector<Range> m_ranges; // sorted, disjoint, touching ones merged
    TaskMutex m_mutex;
    TaskCondition m_chunkCondition; // the copy advanced or failed
    std::deque<Range> m_readQueue;
    Task m_cacheTask;
    std::uint64_t m_size = 0;
    std::exception_ptr m_exception;
    bool m_isValid = false;
    std::unique_ptr<std::byte[]> m_buffer;
    std::shared_ptr<ThreadExecutor> m_executor;
    std::shared_ptr<CacheFolder> m_folder;
};

} // namespace quillo
