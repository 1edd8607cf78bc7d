#pragma once
// A file read and written through write-back cache blocks. Large writes are
// kept as pending extents instead of read-modify-written blocks. Dirty data
// reaches the file only in a write-back of all of it, which first runs the
// owner's hook (the store syncs its journal there). Large reads go straight
// from the file into the caller's buffer, patched with what is pending.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/storage/NativeFiles.h"

namespace quillo::columnstore {

class CachedFile {
public:
    // Takes over the open descriptor.
    CachedFile(int fd, std::filesystem::path path, std::size_t blockSize, std::size_t maxBlocks);
    CachedFile(const CachedFile&) = delete;
    CachedFile& operator=(const CachedFile&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // The size including bytes not yet written back.
    std::uint64_t size() const { return m_size; }
    std::size_t blockSize() const { return m_blockSize; }

    // Throws when the range goes past the end.
    void read(std::uint64_t position, void* destination, std::size_t count);
    void write(std::uint64_t position, const void* source, std::size_t count);

    void setBeforeWriteBack(std::function<void()> hook) { m_beforeWriteBack = std::move(hook); }
    bool dirty() const { return m_dirtyCount > 0 || !m_extents.empty(); }
    // Writes every dirty block to the file.
    void writeBack();
    // Writes back and waits until the file's data is on the disk.
    void sync();
    // Writes back, forgets every block and cuts the file.
    void truncate(std::uint64_t size);
    // Forgets every block, dirty ones included, and closes the file.
    void discard();
    // Writes back and closes; throws on failure (the file is closed anyway).
    void close();
    bool isOpen() const { return m_fd.get() >= 0; }

    // Reads straight from the file, below the cache.
    static void preadAll(int fd, std::uint64_t position, void* destination, std::size_t count, const std::filesystem::path& path);
    static void pwriteAll(int fd, std::uint64_t position, const void* source, std::size_t count, const std::filesystem::path& path);

    // Reads and writes of at least this many bytes bypass the cache blocks.
    static constexpr std::size_t directReadSize = 16 * 1024;
    static constexpr std::size_t directWriteSize = 16 * 1024;

private:
    struct Block {
        std::uint64_t index = 0;
        bool used = false;
        bool dirty = false;
        std::uint64_t lastUse = 0;
        std::unique_ptr<char[]> data;
    };

    Block& blockFor(std::uint64_t index, bool fullWrite);
    Block& freeBlock();
    void loadBlock(Block& block);
    struct Extent {
        std::uint64_t position;
        std::string bytes;
    };

    void overlayCached(std::uint64_t position, char* destination, std::size_t count);
    void overlayExtents(std::uint64_t position, char* destination, std::size_t count);
    void writeExtent(std::uint64_t position, const char* source, std::size_t count);
    void forgetBlocks();

    Descriptor m_fd;
    std::filesystem::path m_path;
    std::size_t m_blockSize;
    std::size_t m_maxBlocks;
    std::uint64_t m_size = 0;     // logical size
    std::uint64_t m_diskSize = 0; // size of the file itself
    std::uint64_t m_clock = 0;
    std::size_t m_dirtyCount = 0;
    std::vector<std::unique_ptr<Block>> m_blocks;
    std::vector<Extent> m_extents; // pending large writes, oldest first
    std::size_t m_extentBytes = 0;
    std::unordered_map<std::uint64_t, Block*> m_index;
    Block* m_last = nullptr;
    std::function<void()> m_beforeWriteBack;
};

} // namespace quillo::columnstore
