/*
 * Serves one file from memory where it can: small reads go through a list of recently used blocks,
 * large ones straight to the file, and writes collect as pending ranges until writeBack hands them
 * over. Both read paths take from the file what lies below m_diskSize, fill the rest with zeros
 * and lay the pending bytes on top, so the order of these steps matters. Sync, truncate and close
 * begin with a write-back, while discard drops what is pending. System calls that may wait are
 * moved to a worker thread when a task makes them.
 */
#include "base/columnstore/CachedFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>
#include <atomic>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "base/columnstore/Blocking.h"
#include "base/columnstore/IoTrace.h"

namespace quillo::columnstore {
namespace {

// Shared by all CachedFile objects, as is the flag below; both are atomic because reads may run on
// several threads.
std::atomic<CachedFile::WaitingRead> waitingRead{&CachedFile::preadAll};
// Off when the kernel has no preadv2 or a test wants every read to wait.
std::atomic<bool> cachedReads{true};

// Reads what is in the kernel's cache without waiting for the disk: the
// bytes read from the start (all of them when the rest lies past the end,
// which reads as zeros). Failures are left to the waiting read.
std::size_t readCached(int fd, std::uint64_t position, char* out, std::size_t count)
{
    if (!cachedReads.load(std::memory_order_relaxed))
        return 0;
    std::size_t done = 0;
    while (done < count) {
        iovec part{out + done, count - done};
        // RWF_NOWAIT gives a short count or an error where the disk would be needed. If 4096 of
        // 16384 bytes are in memory, the first call returns 4096, the second fails, and
        // readFromDisk fetches the other 12288 with the waiting read.
        const ssize_t got = ::preadv2(fd, &part, 1, static_cast<off_t>(position + done), RWF_NOWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // A missing system call stays missing, so later reads skip the attempt. Other errors
            // end only this one.
            if (errno == ENOSYS)
                cachedReads = false;
            break;
        }
        if (got == 0) {
            std::memset(out + done, 0, count - done);
            return count;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

} // namespace

void CachedFile::setWaitingReadForTesting(WaitingRead read, bool cached)
{
    waitingRead = read ? read : &CachedFile::preadAll;
    cachedReads = cached;
}

void CachedFile::readFromDisk(std::uint64_t position, char* out, std::size_t count)
{
    const int fd = m_fd.get();
    const std::size_t cached = readCached(fd, position, out, count);
    if (cached == count)
        return;
    position += cached;
    out += cached;
    count -= cached;
    const WaitingRead read = waitingRead.load();
    if (inTask() && !WorkerPool::onWorkerThread() && !yieldLockHeld())
        runInWorker([&] { read(fd, position, out, count, m_path); });
    else
        read(fd, position, out, count, m_path);
}

// At least one block is allowed even when the limit is smaller than a block, because blockFor
// reuses the last block of the list once the maximum is reached and needs one to be there.
CachedFile::CachedFile(int fd, std::filesystem::path path, std::size_t blockSize, std::size_t limit)
    : m_fd(fd), m_path(std::move(path)), m_blockSize(blockSize), m_maxBlocks(std::max<std::size_t>(limit / blockSize, 1)), m_limit(limit)
{
    struct stat st {};
    if (::fstat(m_fd.get(), &st) != 0)
        throwSystemError("Failed to read file information of " + m_path.string(), errno);
    m_diskSize = m_size = static_cast<std::uint64_t>(st.st_size);
}

void CachedFile::preadAll(int fd, std::uint64_t position, void* destination, std::size_t count,
                          const std::filesystem::path& path)
{
    auto* out = static_cast<char*>(destination);
    while (count > 0) {
        // A read may return fewer bytes than asked, so the loop goes on from where it stopped
        // until the count is used up or the file ends.
        ssize_t got = ::pread(fd, out, count, static_cast<off_t>(position));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throwSystemError("Failed to read " + path.string(), errno);
        if (got == 0) {
            std::memset(out, 0, count); // beyond the end: not written yet
            return;
        }
        out += got;
        position += static_cast<std::uint64_t>(got);
        count -= static_cast<std::size_t>(got);
    }
}

void CachedFile::pwriteAll(int fd, std::uint64_t position, const void* source, std::size_t count,
                           const std::filesystem::path& path)
{
    const auto* in = static_cast<const char*>(source);
    while (count > 0) {
        ssize_t put = ::pwrite(fd, in, count, static_cast<off_t>(position));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            throwSystemError("Failed to write " + path.string(), errno);
        in += put;
        position += static_cast<std::uint64_t>(put);
        count -= static_cast<std::size_t>(put);
    }
}

void CachedFile::read(std::uint64_t position, void* destination, std::size_t count)
{
    // Compared in two steps because position + count could wrap around. With a size of 100,
    // reading 20 bytes at 90 fails since 20 is more than the 10 left.
    if (position > m_size || count > m_size - position)
        throw std::runtime_error("Read past the end of " + m_path.string());
    if (count == 0)
        return;
    auto* out = static_cast<char*>(destination);
    if (count >= directReadSize) {
        // With 20000 bytes in the file, a read of 16384 at 10000 takes 10000 from it; the other
        // 6384 are zeroed, then filled from the pending writes where these cover them.
        std::size_t onDisk = position >= m_diskSize ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(count, m_diskSize - position));
        if (onDisk > 0)
            readFromDisk(position, out, onDisk);
        if (onDisk < count)
            std::memset(out + onDisk, 0, count - onDisk);
        m_pending.overlay(position, out, count);
        return;
    }
    while (count > 0) {
        std::uint64_t index = position / m_blockSize;
        std::size_t within = static_cast<std::size_t>(position % m_blockSize);
        std::size_t n = std::min(count, m_blockSize - within);
        // The block is used at once, since the next blockFor may reuse its buffer. With 4096-byte
        // blocks, 8000 bytes at 5000 are copied as 3192 from block 1, 4096 from block 2 and 712
        // from block 3.
        std::memcpy(out, blockFor(index).data.get() + within, n);
        out += n;
        position += n;
        count -= n;
    }
}

void CachedFile::write(std::uint64_t position, const void* source, std::size_t count)
{
    if (count == 0)
        return;
    const auto* in = static_cast<const char*>(source);
    const std::uint64_t end = position + count;
    // Cached blocks keep the current bytes.
    auto update = [&](Block& block) {
        // Copies only the overlap of the block and the write. With 4096-byte blocks, 200 bytes at
        // 4000 put 96 at the end of block 0 and the remaining 104 at the start of block 1.
        std::uint64_t start = block.index * m_blockSize;
        std::uint64_t from = std::max(start, position);
        std::uint64_t to = std::min(start + m_blockSize, end);
        if (from < to)
            std::memcpy(block.data.get() + (from - start), in + (from - position), static_cast<std::size_t>(to - from));
    };
    if (position / m_blockSize >= m_blockBound) {
        // Past every cached block: nothing to update.
    } else if (count / m_blockSize < m_index.size()) {
        // Looks up each block the write touches when these are fewer than the cached ones;
        // otherwise the branch below visits the cached blocks instead.
        for (std::uint64_t index = position / m_blockSize; index * m_blockSize < end; ++index) {
            auto found = m_index.find(index);
            if (found != m_index.end())
                update(*found->second);
        }
    } else {
        for (auto& block : m_blocks)
            update(block);
    }
    // Appends at the end grow one buffer, reserved for all that may wait.
    m_pending.write(position, in, count, position >= m_size, m_limit + m_limit / 8);
    // Raised after the pending write, whose append test compares with the old size.
    m_size = std::max(m_size, end);
    // A plain write can therefore run the owner's hook, wait for the disk and throw. After a
    // failed write-back the bytes are still pending.
    if (m_pending.cost() >= m_limit)
        writeBack();
}

// Returns the block with its current bytes, loading it if needed and moving it to the front. The
// reference holds until the next call or forgetBlocks.
CachedFile::Block& CachedFile::blockFor(std::uint64_t index)
{
    auto found = m_index.find(index);
    if (found != m_index.end()) {
        if (found->second != m_blocks.begin())
            m_blocks.splice(m_blocks.begin(), m_blocks, found->second);
        return m_blocks.front();
    }
    if (m_blocks.size() < m_maxBlocks) {
        m_blocks.push_front(Block{index, std::make_unique<char[]>(m_blockSize)});
    } else {
        // The least recently used block gives its buffer to the new one. Nothing has to be written
        // first, because changed bytes are also in the pending writes or already in the file. Its
        // old index entry must go, or a lookup would find the wrong contents.
        m_index.erase(m_blocks.back().index);
        m_blocks.splice(m_blocks.begin(), m_blocks, std::prev(m_blocks.end()));
        m_blocks.front().index = index;
    }
    Block& block = m_blocks.front();
    const std::uint64_t start = index * m_blockSize;
    std::size_t onDisk = start >= m_diskSize ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(m_blockSize, m_diskSize - start));
    try {
        if (onDisk > 0)
            readFromDisk(start, block.data.get(), onDisk);
    } catch (...) {
        // The block holds partial data and has no index entry yet, so it is dropped from the list.
        m_blocks.pop_front();
        throw;
    }
    if (onDisk < m_blockSize)
        std::memset(block.data.get() + onDisk, 0, m_blockSize - onDisk);
    m_pending.overlay(start, block.data.get(), m_blockSize);
    m_index.emplace(index, m_blocks.begin());
    // Only rises until forgetBlocks; reusing a block does not lower it, so it may be higher than
    // needed but never too low.
    m_blockBound = std::max(m_blockBound, index + 1);
    return block;
}

void CachedFile::writeBack()
{
    if (m_pending.empty())
        return;
    // Must come before the first byte reaches the file. If the hook throws, the pending writes are
    // untouched.
    if (m_beforeWriteBack)
        m_beforeWriteBack();
    const int fd = m_fd.get();
    // The ranges leave m_pending while they are written, so a read of this object in the meantime
    // would not see them; callers must keep other tasks out until this returns.
    PendingWrites pending = std::exchange(m_pending, PendingWrites{});
    std::string spare;
    try {
        spare = blocking([&] {
            for (const auto& [position, bytes] : pending.ranges())
                pwriteAll(fd, position, bytes.data(), bytes.size(), m_path);
            // The largest buffer is kept for the next appends; the rest is
            // freed off the event loop too.
            std::string kept = pending.takeLargestBuffer();
            pending.clear();
            return kept;
        });
    } catch (...) {
        // Puts back the whole set, including ranges already written. A later write-back writes
        // those again with the same bytes.
        m_pending = std::move(pending);
        throw;
    }
    m_pending.setSpare(std::move(spare));
    traceIo("write", m_path);
    m_diskSize = std::max(m_diskSize, m_size);
}

void CachedFile::sync()
{
    writeBack();
    const int fd = m_fd.get();
    std::string spare = m_pending.takeSpare();
    blocking([&] {
        spare = {};
        if (::fdatasync(fd) != 0)
            throwSystemError("Failed to sync " + m_path.string(), errno);
    });
    traceIo("sync", m_path);
}

void CachedFile::forgetBlocks()
{
    m_blocks.clear();
    m_index.clear();
    m_blockBound = 0;
}

void CachedFile::truncate(std::uint64_t size)
{
    // Pending ranges go out first, since one beyond the cut would make the file grow again when
    // written later. The blocks are forgotten because they may hold bytes that are cut off.
    writeBack();
    forgetBlocks();
    m_pending.takeSpare();
    const int fd = m_fd.get();
    blocking([&] {
        if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
            throwSystemError("Failed to truncate " + m_path.string(), errno);
    });
    m_size = m_diskSize = size;
}

void CachedFile::discard()
{
    forgetBlocks();
    m_pending = PendingWrites{};
    // The last close of a replaced or deleted file frees its blocks, which
    // takes long for a large one.
    const int fd = m_fd.release();
    if (fd >= 0)
        blocking([fd] { Descriptor closing(fd); });
}

void CachedFile::close()
{
    if (!isOpen())
        return;
    try {
        writeBack();
    } catch (...) {
        // Closes the file and drops the unwritten bytes before the error goes on to the caller, so
        // a retry of close does nothing.
        discard();
        throw;
    }
    forgetBlocks();
    const int fd = m_fd.release();
    blocking([&] { Descriptor(fd).close(); });
}

} // namespace quillo::columnstore
