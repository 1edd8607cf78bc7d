/*
 * Serves reads of a slow source from a local temporary file, copying only the parts that are asked
 * for plus some read-ahead. A read queues its missing range and waits on m_chunkCondition, while a
 * single cache task copies chunk by chunk, records each in m_ranges and wakes the waiters.
 * m_ranges stays sorted, without overlaps and with touching ranges merged. The task ends when the
 * queue is satisfied and a later read starts another; a failed copy sets m_exception and
 * invalidates the file for good.
 */
#include "filesystem/remote/CachedFile.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "core/Assert.h"
#include "core/log/Log.h"

namespace quillo {
namespace {

constexpr LogChannel logger("bramo.filesystem.filecache");

} // namespace

CachedFile::CachedFile(std::shared_ptr<ThreadExecutor> executor, std::shared_ptr<CacheFolder> folder,
                       const Hash& hash, FileStream source)
    : m_source(std::move(source)),
      m_hash(hash),
      m_executor(std::move(executor)),
      m_folder(std::move(folder))
{
    m_isValid = m_source.isOpen();
    // A source that is not open leaves the object usable but invalid: no temporary file is made
    // and readOnOwner throws.
    if (m_isValid) {
        m_size = m_source.size();
        m_file = m_folder->createFile();
    }
    m_buffer = std::make_unique<std::byte[]>(bufferSize);
}

CachedFile::~CachedFile()
{
    // A handle of our own: the task forgets m_cacheTask as it ends.
    if (Task task = m_cacheTask; task.running() && task != currentTask()) {
        task.interrupt();
        task.joinUninterruptible();
    }
    try {
        m_source.close();
    } catch (const std::exception& e) {
        logger.failure(LogLevel::error, "Failed to close cached source file", e);
    }
    if (m_file.isOpen()) {
        try {
            closeAndRemoveFile();
        } catch (const std::exception& e) {
            logger.failure(LogLevel::error, "Failed to remove cached file", e);
        }
    }
}

void CachedFile::read(std::uint64_t offset, std::span<std::byte> buffer)
{
    // Written so that offset + length cannot wrap around.
    if (offset > m_size || buffer.size() > m_size - offset)
        throw std::runtime_error("Attempt to read past EOF of cached file");
    m_executor->execute([this, offset, buffer] {
        readOnOwner(offset, buffer);
        return true;
    });
}

void CachedFile::readOnOwner(std::uint64_t offset, std::span<std::byte> buffer)
{
    std::unique_lock lock(m_mutex);
    if (!m_isValid)
        throw std::runtime_error("Attempt to read from invalid cached file");
    if (!m_file.isOpen() || m_exception)
        throw std::runtime_error("Cached file has been invalidated");
    // May release the mutex while it waits, so what was checked above has to be checked again
    // afterwards.
    cacheRange(offset, buffer.size(), lock);
    // A later chunk may have failed and taken the copied bytes with it.
    if (!m_file.isOpen())
        throw std::runtime_error("Cached file has been invalidated");
    m_file.read(offset, buffer);
}

bool CachedFile::isCached(std::uint64_t offset, std::uint64_t length) const
{
    // Looking at one range is enough because touching ranges are merged. With 0 to 100 cached,
    // offset 40 and length 60 gives 100 - 40 >= 60, which is true; length 61 is not.
    const Range* range = rangeAtOrBefore(offset);
    // Without wrapping around: the range starts at or before offset.
    return range && range->end() >= offset && range->end() - offset >= length;
}

const CachedFile::Range* CachedFile::rangeAtOrBefore(std::uint64_t offset) const
{
    // upper_bound finds the first range that starts after offset, so the one before it is the last
    // that starts at or before it. That range may still end before offset, which callers must
    // test.
    auto after = std::upper_bound(m_ranges.begin(), m_ranges.end(), offset,
                                  [](std::uint64_t value, const Range& range) { return value < range.offset; });
    return after == m_ranges.begin() ? nullptr : &*(after - 1);
}

void CachedFile::cacheRange(std::uint64_t offset, std::uint64_t length, std::unique_lock<TaskMutex>& lock)
{
    if (length == 0)
        return;
    if (const Range* range = rangeAtOrBefore(offset)) {
        if (range->end() >= offset + length)
            return;
        // Cuts off the part already held: with 0 to 100 cached, a request for 50 to 150 becomes
        // 100 to 150. Ranges are never dropped, so the front part needs no waiting.
        if (range->end() > offset) {
            length -= range->end() - offset;
            offset = range->end();
        }
    }

    // Queued before the task is checked or started, so a running task finds the request on its
    // next round and a new one does not start with an empty queue.
    m_readQueue.push_back({offset, length});
    if (!m_cacheTask.running())
        m_cacheTask = runTask([this] { cacheTask(); });

    // Each chunk wakes all waiters, whichever request it belongs to, so each tests its own range
    // again. The wait gives up the mutex, which the task needs to store a chunk.
    while (!isCached(offset, length)) {
        if (m_exception)
            std::rethrow_exception(m_exception);
        QUILLO_ASSERT(m_cacheTask.running(), "Cache task gone before caching requested range!?");
        m_chunkCondition.wait(lock);
    }
}

void CachedFile::cacheTask()
{
    try {
        for (;;) {
            while (!m_readQueue.empty() && isCached(m_readQueue.front().offset, m_readQueue.front().length))
                m_readQueue.pop_front();
            if (m_readQueue.empty() || m_readQueue.front().offset >= m_size) {
                finishCopy();
                return;
            }

            // The request stays at the front until it is fully cached, so a long one takes several
            // rounds, each starting where the cached part ends.
            const Range request = m_readQueue.front();
            std::uint64_t pos = request.offset;
            if (const Range* range = rangeAtOrBefore(pos); range && range->end() > pos)
                pos = range->end();
            auto next = std::upper_bound(m_ranges.begin(), m_ranges.end(), pos,
                                         [](std::uint64_t value, const Range& range) { return value < range.offset; });
            // Stopping at the next cached range keeps chunks from overlapping it, which
            // recordRange asserts.
            const std::uint64_t limit = next == m_ranges.end() ? m_size : next->offset;
            // Read ahead to the 64 KiB boundary after the request's end.
            const std::uint64_t boundary = request.end() / readAheadBlock * readAheadBlock;
            // A request ending at 70'000 reads on to 131'072, and so does one ending exactly at
            // 65'536. The chunk is then cut to the buffer size and the next cached range.
            const std::uint64_t readAheadEnd =
                boundary > UINT64_MAX - readAheadBlock ? UINT64_MAX : boundary + readAheadBlock;
            const std::uint64_t chunkEnd = std::min({limit, readAheadEnd, pos + bufferSize});
            // An uncached request always leaves something to copy.
            QUILLO_ASSERT(chunkEnd > pos, "Empty chunk for an uncached range");
            const std::size_t chunk = static_cast<std::size_t>(chunkEnd - pos);

            std::span<std::byte> bytes(m_buffer.get(), chunk);
            m_source.seek(pos);
            // The source is read without the mutex, so other readers can go on using cached parts
            // meanwhile.
            m_source.readExactly(bytes);
            {
                std::lock_guard lock(m_mutex);
                // The bytes go into the file before the range is recorded, so a recorded range can
                // always be read.
                m_file.write(pos, bytes);
                recordRange({pos, chunk});
            }
            m_chunkCondition.notifyAll();
        }
    } catch (...) {
        failCopy(std::current_exception());
    }
}

void CachedFile::finishCopy()
{
    // Cleared so that the next uncached read starts a new task.
    m_cacheTask = Task();
    if (m_ranges.size() == 1 && m_ranges.front() == Range{0, m_size}) {
        // Everything is local now: let the source go.
        try {
            m_source.close();
        } catch (const std::exception& e) {
            logger.failure(LogLevel::error, "Failed to close cached source file after complete read", e);
        }
    }
    m_chunkCondition.notifyAll();
}

void CachedFile::failCopy(std::exception_ptr failure)
{
    // Set before the waiters are woken: they rethrow it from cacheRange, and later reads are
    // refused by readOnOwner.
    m_exception = failure;
    try {
        m_source.close();
    } catch (const std::exception& e) {
        logger.failure(LogLevel::error, "Failed to close cached source after exception", e);
    }
    {
        // Waiting readers have released the mutex; the file is gone before they wake.
        std::lock_guard lock(m_mutex);
        try {
            closeAndRemoveFile();
        } catch (const std::exception& e) {
            logger.failure(LogLevel::error, "Failed to close cached file after exception", e);
        }
    }
    m_cacheTask = Task();
    m_chunkCondition.notifyAll();
}

void CachedFile::recordRange(Range range)
{
    auto next = std::upper_bound(m_ranges.begin(), m_ranges.end(), range.offset,
                                 [](std::uint64_t value, const Range& r) { return value < r.offset; });
    if (next != m_ranges.begin()) {
        const Range& previous = *(next - 1);
        QUILLO_ASSERT(previous.end() <= range.offset,
                      fmt::format("{} < {}+{}", range.offset, previous.offset, previous.length));
    }
    if (next != m_ranges.end())
        QUILLO_ASSERT(range.end() <= next->offset, fmt::format("{} < {}+{}", next->offset, range.offset, range.length));

    // Extends the range before if the new one touches it, else inserts; either way next ends up
    // just after the grown range. Adding 100 to 200 between 0 to 100 and 200 to 300 leaves the
    // single range 0 to 300.
    if (next != m_ranges.begin() && (next - 1)->end() == range.offset)
        (next - 1)->length += range.length;
    else
        next = m_ranges.insert(next, range) + 1;

    // Only the grown range can touch the one after it.
    auto grown = next - 1;
    if (next != m_ranges.end() && grown->end() == next->offset) {
        grown->length += next->length;
        m_ranges.erase(next);
    }
}

void CachedFile::closeAndRemoveFile()
{
    // The result is kept until after close, so the descriptor is released even when the file could
    // not be deleted.
    bool removed = m_file.remove();
    m_file.close();
    if (!removed)
        throw std::runtime_error("Failed to remove cache file " + m_file.path().string());
}

} // namespace quillo
