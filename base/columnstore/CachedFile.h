#pragma once
// A file read through cache blocks and written through pending writes.
// Writes wait in memory (the cached blocks see them at once) and reach the
// file only in a write-back of all of them, which first runs the owner's
// hook: the store syncs its journal there. Large reads go straight from the
// file into the caller's buffer, patched with the pending bytes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/columnstore/PendingWrites.h"
#include "base/storage/NativeFiles.h"

namespace quillo::columnstore {

class CachedFile {
public:
    // Takes over the open descriptor. Up to "limit" bytes are cached and up
    // to as many wait to be written.
    CachedFile(int fd, std::filesystem::path path, std::size_t blockSize, std::size_t limit);
    CachedFile(const CachedFile&) = delete;
    CachedFile& operator=(const CachedFile&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // The size including bytes not yet written back.
    std::uint64_t size() const { return m_size; }

    // Throws when the range goes past the end.
    void read(std::uint64_t position, void* destination, std::size_t count);
    void write(std::uint64_t position, const void* source, std::size_t count);

    void setBeforeWriteBack(std::function<void()> hook) { m_beforeWriteBack = std::move(hook); }
    bool dirty() const { return !m_pending.empty(); }
    // Hands every pending write to the file.
    void writeBack();
    // Writes back and waits until the file's data is on the disk.
    void sync();
    // Writes back, forgets every block and cuts the file.
    void truncate(std::uint64_t size);
    // Forgets every block and pending write, and closes the file.
    void discard();
    // Writes back and closes; throws on failure (the file is closed anyway).
    void close();
    bool isOpen() const { return m_fd.get() >= 0; }

    static void preadAll(int fd, std::uint64_t position, void* destination, std::size_t count, const std::filesystem::path& path);
    using WaitingRead = void (*)(int fd, std::uint64_t position, void* destination, std::size_t count,
                                 const std::filesystem::path& path);
    // Tests replace the read that waits for the disk (preadAll) to see where
    // it runs, and may make every byte count as not in memory.
    static void setWaitingReadForTesting(WaitingRead read, bool cachedReads);
    static void pwriteAll(int fd, std::uint64_t position, const void* source, std::size_t count, const std::filesystem::path& path);

    // Reads of at least this many bytes bypass the cache blocks.
    static constexpr std::size_t directReadSize = 16 * 1024;

private:
    struct Block {
        std::uint64_t index = 0;
        std::unique_ptr<char[]> data;
    };
    using BlockList = std::list<Block>; // most recently used first

    Block& blockFor(std::uint64_t index);
    // Bytes in the kernel's cache are read at once; the rest on a worker
    // thread when called from a task, so that the event loop goes on.
    void readFromDisk(std::uint64_t position, char* destination, std::size_t count);
    void forgetBlocks();

    Descriptor m_fd;
    std::filesystem::path m_path;
    std::size_t m_blockSize;
    std::size_t m_maxBlocks;
    std::size_t m_limit;
    std::uint64_t m_size = 0;     // logical size
    std::uint64_t m_diskSize = 0; // size of the file itself
    BlockList m_blocks;
    std::unordered_map<std::uint64_t, BlockList::iterator> m_index;
    std::uint64_t m_blockBound = 0; // above the index of every cached block
    PendingWrites m_pending;
    std::function<void()> m_beforeWriteBack;
};

} // namespace quillo::columnstore
