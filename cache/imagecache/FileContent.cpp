/*
 * Reads one file through a block store so that several readers can share the fetched bytes. open()
 * takes the version first and the stream second, and checkUnchanged() later compares that version
 * with the file's current state. Small reads go through block(), which fetches and keeps 65,536
 * bytes at a time. readAll() merges the held blocks and the missing ranges into one buffer, and
 * reads are served from that buffer afterwards.
 */
#include "cache/imagecache/FileContent.h"

#include <algorithm>
#include <cstring>

#include <sys/stat.h>

#include "base/storage/NativeFiles.h"
#include "base/storage/Storage.h"
#include "core/runtime/WorkerPool.h"
#include "filesystem/checksum/NativeWeakChecksum.h"
#include "filesystem/checksum/WeakChecksumInput.h"

namespace quillo {
namespace {

// Counts in steps of 100 ns, 10,000,000 to the second: 2 s and 350 ns become 20,000,003, the last
// 50 ns being cut off.
FileTime fileTimeOf(const struct timespec& time)
{
    return FileTime(FileTime::duration(std::int64_t{time.tv_sec} * 10'000'000 + time.tv_nsec / 100));
}

std::optional<FileVersion> nativeFileVersion(const URL& url)
{
    const std::filesystem::path path = url.nativePath();
    return runInWorker([&]() -> std::optional<FileVersion> {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            // A missing file or folder on the path is an ordinary answer. Other errors, such as
            // denied access, throw, so that they are not taken for a deleted file.
            if (errno == ENOENT || errno == ENOTDIR)
                return std::nullopt;
            throwSystemError("Failed to read file information of " + path.string(), errno);
        }
        if (!S_ISREG(st.st_mode))
            return std::nullopt;
        // stat follows symbolic links, so size, time, device and inode are those of the target.
        return FileVersion{static_cast<std::uint64_t>(st.st_size), fileTimeOf(st.st_mtim),
                           static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    });
}

} // namespace

std::optional<FileVersion> readFileVersion(const URL& url)
{
    if (isNativeFileURL(url))
        return nativeFileVersion(url);
    StorageNode node = lookupFileNode(url);
    if (!node || node.isDirectory())
        return std::nullopt;
    return FileVersion{node.info().size, node.info().timeModified, 0, 0};
}

FileChangedError::FileChangedError(const URL& url)
    : std::runtime_error("File changed while it was read: " + url.toString())
{
}

std::unique_ptr<FileContent> FileContent::open(const URL& url, IOPriority priority)
{
    // Taken before the open, so that a write happening in between shows up as a difference later.
    // The size check below catches some of these at once; a change that keeps the size is left to
    // checkUnchanged().
    std::optional<FileVersion> version = readFileVersion(url);
    if (!version)
        return nullptr;
    const StorageHandler* handler = storageHandlerFor(url.scheme());
    FileStream file = handler ? handler->openFile(url, FileMode::read, priority) : FileStream();
    if (!file.isOpen())
        throw std::runtime_error("Could not open file: " + url.toString());
    std::unique_ptr<FileContent> content(new FileContent(url, *version, std::move(file)));
    // Opened after a replacement or a write that the version did not see.
    if (content->m_file.size() != version->size)
        throw FileChangedError(url);
    return content;
}

FileContent::FileContent(URL url, FileVersion version, FileStream file)
    : m_url(std::move(url)), m_version(version), m_file(std::move(file))
{
}

FileContent::~FileContent()
{
    try {
        // An exception leaving a destructor would end the process, so a failed close is swallowed
        // here. Call close() directly to learn of it.
        close();
    } catch (...) {
    }
}

void FileContent::fetch(std::uint64_t offset, std::span<std::uint8_t> into)
{
    m_file.seek(offset);
    m_file.readExactly(std::as_writable_bytes(into));
    m_bytesFetched += into.size();
    ++m_fetches;
}

// The index must lie inside the file, or size() - offset would wrap around; read() ensures this by
// limiting its count first.
const std::uint8_t* FileContent::block(std::uint64_t index)
{
    auto& held = m_blocks[index];
    if (!held) {
        const std::uint64_t offset = index * blockSize;
        // The last block may be shorter: in a file of 100,000 bytes block 1 starts at 65,536 and
        // has 34,464 bytes.
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, size() - offset));
        auto bytes = std::make_unique<std::uint8_t[]>(length);
        try {
            fetch(offset, {bytes.get(), length});
        } catch (const EndOfStreamError&) {
            throw FileChangedError(m_url); // shorter than when it was opened
        }
        held = std::move(bytes);
    }
    return held.get();
}

std::size_t FileContent::read(std::span<std::uint8_t> buffer)
{
    if (m_position >= size())
        return 0;
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size() - m_position));
    if (m_isWhole) {
        std::memcpy(buffer.data(), m_whole->data().data() + m_position, count);
    } else {
        std::size_t done = 0;
        // Each round copies up to the next block border. Ten bytes at position 65,530 take 6 from
        // block 0 and 4 from block 1.
        while (done < count) {
            const std::uint64_t at = m_position + done;
            const std::uint64_t inBlock = at % blockSize;
            const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, blockSize - inBlock));
            std::memcpy(buffer.data() + done, block(at / blockSize) + inBlock, part);
            done += part;
        }
    }
    m_position += count;
    return count;
}

std::optional<std::span<const std::uint8_t>> FileContent::contiguousBytes() const
{
    if (!m_isWhole)
        return std::nullopt;
    return std::span<const std::uint8_t>(m_whole->data().data(), static_cast<std::size_t>(size()));
}

void FileContent::readAll()
{
    if (m_isWhole)
        return;
    if (size() > maxWholeSize)
        throw std::runtime_error("File too large to be read whole: " + m_url.toString());
    // Not cleared: every byte is copied or fetched below.
    m_whole = std::make_unique<ByteArray>(size());
    // Held blocks are copied; each run of missing ones is fetched in one read.
    const std::uint64_t blocks = (size() + blockSize - 1) / blockSize;
    // With five blocks of which only block 2 is held, this fetches 0 and 1 together, copies 2,
    // then fetches 3 and 4 together.
    std::uint64_t index = 0;
    while (index < blocks) {
        const std::uint64_t offset = index * blockSize;
        auto found = m_blocks.find(index);
        if (found != m_blocks.end()) {
            const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, size() - offset));
            std::memcpy(m_whole->data().data() + offset, found->second.get(), length);
            ++index;
            continue;
        }
        // The block at index is missing, so lower_bound gives the first held block after it, which
        // is where the run ends.
        auto next = m_blocks.lower_bound(index);
        const std::uint64_t end = next == m_blocks.end() ? blocks : next->first;
        const std::uint64_t endOffset = std::min<std::uint64_t>(end * blockSize, size());
        try {
            fetch(offset, {m_whole->data().data() + offset, static_cast<std::size_t>(endOffset - offset)});
        } catch (const EndOfStreamError&) {
            throw FileChangedError(m_url);
        }
        index = end;
    }
    // Blocks are released and the flag is set only after the last byte is in place. If a fetch
    // throws before that, the blocks stay and the next call starts over with a new buffer.
    m_blocks.clear();
    m_isWhole = true;
}

WeakChecksum FileContent::weakChecksum()
{
    WeakChecksumInput input(size());
    auto ranges = input.ranges();
    // The ranges are read through the normal read path, so their blocks stay held for later
    // readers. The caller's position is put back afterwards.
    const std::uint64_t position = m_position;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        seek(ranges[i].offset);
        auto into = input.bufferOf(i);
        readExactly({reinterpret_cast<std::uint8_t*>(into.data()), into.size()});
    }
    m_position = position;
    return input.digest();
}

void FileContent::checkUnchanged() const
{
    std::optional<FileVersion> now = readFileVersion(m_url);
    // Device and inode also reveal a local file that was replaced by another with the same size
    // and time.
    if (!now || *now != m_version)
        throw FileChangedError(m_url);
}

void FileContent::close()
{
    // Bytes already held can still be read afterwards, and checkUnchanged() still works because it
    // goes by the URL.
    m_file.close();
}

} // namespace quillo
