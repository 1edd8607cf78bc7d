#include "base/columnstore/CachedFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "base/columnstore/Blocking.h"
#include "base/columnstore/IoTrace.h"

namespace quillo::columnstore {

CachedFile::CachedFile(int fd, std::filesystem::path path, std::size_t blockSize, std::size_t maxBlocks)
    : m_fd(fd), m_path(std::move(path)), m_blockSize(blockSize), m_maxBlocks(std::max<std::size_t>(maxBlocks, 1))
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
    if (position > m_size || count > m_size - position)
        throw std::runtime_error("Read past the end of " + m_path.string());
    if (count == 0)
        return;
    auto* out = static_cast<char*>(destination);
    if (count >= directReadSize) {
        std::size_t onDisk = position >= m_diskSize ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(count, m_diskSize - position));
        if (onDisk > 0)
            preadAll(m_fd.get(), position, out, onDisk, m_path);
        if (onDisk < count)
            std::memset(out + onDisk, 0, count - onDisk);
        overlayExtents(position, out, count);
        overlayCached(position, out, count);
        return;
    }
    while (count > 0) {
        std::uint64_t index = position / m_blockSize;
        std::size_t within = static_cast<std::size_t>(position % m_blockSize);
        std::size_t n = std::min(count, m_blockSize - within);
        Block& block = blockFor(index, false);
        std::memcpy(out, block.data.get() + within, n);
        out += n;
        position += n;
        count -= n;
    }
}

void CachedFile::write(std::uint64_t position, const void* source, std::size_t count)
{
    const auto* in = static_cast<const char*>(source);
    if (count >= directWriteSize) {
        writeExtent(position, in, count);
        return;
    }
    while (count > 0) {
        std::uint64_t index = position / m_blockSize;
        std::size_t within = static_cast<std::size_t>(position % m_blockSize);
        std::size_t n = std::min(count, m_blockSize - within);
        Block& block = blockFor(index, within == 0 && n == m_blockSize);
        std::memcpy(block.data.get() + within, in, n);
        if (!block.dirty) {
            block.dirty = true;
            ++m_dirtyCount;
        }
        in += n;
        position += n;
        count -= n;
        m_size = std::max(m_size, position);
    }
}

void CachedFile::writeExtent(std::uint64_t position, const char* source, std::size_t count)
{
    // Cached blocks keep the newest bytes of their range.
    std::uint64_t end = position + count;
    for (auto& block : m_blocks) {
        if (!block->used)
            continue;
        std::uint64_t start = block->index * m_blockSize;
        std::uint64_t from = std::max(start, position);
        std::uint64_t to = std::min(start + m_blockSize, end);
        if (from < to)
            std::memcpy(block->data.get() + (from - start), source + (from - position), static_cast<std::size_t>(to - from));
    }
    if (!m_extents.empty() && m_extents.back().position + m_extents.back().bytes.size() == position)
        m_extents.back().bytes.append(source, count);
    else
        m_extents.push_back({position, std::string(source, count)});
    m_extentBytes += count;
    m_size = std::max(m_size, end);
    if (m_extentBytes + m_dirtyCount * m_blockSize >= m_maxBlocks * m_blockSize)
        writeBack();
}

void CachedFile::overlayExtents(std::uint64_t position, char* destination, std::size_t count)
{
    std::uint64_t end = position + count;
    for (const auto& extent : m_extents) {
        std::uint64_t from = std::max(extent.position, position);
        std::uint64_t to = std::min(extent.position + extent.bytes.size(), end);
        if (from < to)
            std::memcpy(destination + (from - position), extent.bytes.data() + (from - extent.position),
                        static_cast<std::size_t>(to - from));
    }
}

void CachedFile::overlayCached(std::uint64_t position, char* destination, std::size_t count)
{
    std::uint64_t end = position + count;
    for (auto& block : m_blocks) {
        if (!block->used)
            continue;
        std::uint64_t start = block->index * m_blockSize;
        std::uint64_t stop = start + m_blockSize;
        std::uint64_t from = std::max(start, position);
        std::uint64_t to = std::min(stop, end);
        if (from < to)
            std::memcpy(destination + (from - position), block->data.get() + (from - start), static_cast<std::size_t>(to - from));
    }
}

CachedFile::Block& CachedFile::blockFor(std::uint64_t index, bool fullWrite)
{
    if (m_last && m_last->index == index && m_last->used) {
        m_last->lastUse = ++m_clock;
        return *m_last;
    }
    auto found = m_index.find(index);
    if (found != m_index.end()) {
        m_last = found->second;
        m_last->lastUse = ++m_clock;
        return *m_last;
    }
    Block& block = freeBlock();
    block.index = index;
    block.used = true;
    block.dirty = false;
    block.lastUse = ++m_clock;
    if (!fullWrite) // a full write replaces every byte
        loadBlock(block);
    m_index.emplace(index, &block);
    m_last = &block;
    return block;
}

CachedFile::Block& CachedFile::freeBlock()
{
    if (m_blocks.size() < m_maxBlocks) {
        auto block = std::make_unique<Block>();
        block->data = std::make_unique<char[]>(m_blockSize);
        m_blocks.push_back(std::move(block));
        return *m_blocks.back();
    }
    Block* victim = nullptr;
    for (auto& block : m_blocks) {
        if (!block->used)
            return *block;
        if (!block->dirty && (!victim || block->lastUse < victim->lastUse))
            victim = block.get();
    }
    if (!victim) {
        writeBack();
        for (auto& block : m_blocks)
            if (!victim || block->lastUse < victim->lastUse)
                victim = block.get();
    }
    m_index.erase(victim->index);
    if (m_last == victim)
        m_last = nullptr;
    victim->used = false;
    return *victim;
}

void CachedFile::loadBlock(Block& block)
{
    std::uint64_t start = block.index * m_blockSize;
    std::size_t onDisk = start >= m_diskSize ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(m_blockSize, m_diskSize - start));
    if (onDisk > 0)
        preadAll(m_fd.get(), start, block.data.get(), onDisk, m_path);
    if (onDisk < m_blockSize)
        std::memset(block.data.get() + onDisk, 0, m_blockSize - onDisk);
    overlayExtents(start, block.data.get(), m_blockSize);
}

void CachedFile::writeBack()
{
    if (m_dirtyCount == 0 && m_extents.empty())
        return;
    if (m_beforeWriteBack)
        m_beforeWriteBack();
    std::vector<Block*> dirty;
    for (auto& block : m_blocks)
        if (block->used && block->dirty)
            dirty.push_back(block.get());
    std::sort(dirty.begin(), dirty.end(), [](const Block* a, const Block* b) { return a->index < b->index; });
    const std::uint64_t size = m_size;
    const int fd = m_fd.get();
    const std::size_t blockSize = m_blockSize;
    blocking([&] {
        // Extents first: a dirty block holds newer bytes than any extent.
        for (const auto& extent : m_extents)
            pwriteAll(fd, extent.position, extent.bytes.data(), extent.bytes.size(), m_path);
        for (Block* block : dirty) {
            std::uint64_t start = block->index * blockSize;
            if (start >= size)
                continue;
            auto n = static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, size - start));
            pwriteAll(fd, start, block->data.get(), n, m_path);
        }
    });
    traceIo("write", m_path);
    for (Block* block : dirty)
        block->dirty = false;
    m_dirtyCount = 0;
    m_extents.clear();
    m_extentBytes = 0;
    m_diskSize = std::max(m_diskSize, m_size);
}

void CachedFile::sync()
{
    writeBack();
    const int fd = m_fd.get();
    blocking([&] {
        if (::fdatasync(fd) != 0)
            throwSystemError("Failed to sync " + m_path.string(), errno);
    });
    traceIo("sync", m_path);
}

void CachedFile::forgetBlocks()
{
    m_blocks.clear();
    m_index.clear();
    m_last = nullptr;
    m_dirtyCount = 0;
    m_extents.clear();
    m_extentBytes = 0;
}

void CachedFile::truncate(std::uint64_t size)
{
    writeBack();
    forgetBlocks();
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
    Descriptor closing(m_fd.release());
}

void CachedFile::close()
{
    if (!isOpen())
        return;
    try {
        writeBack();
    } catch (...) {
        discard();
        throw;
    }
    forgetBlocks();
    m_fd.close();
}

} // namespace quillo::columnstore
