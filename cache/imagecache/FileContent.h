#pragma once
// One file read for the cache in a single trip: its version taken once
// before it is opened (size, modification time and, on the local disk, its
// device and inode), one open, and every byte fetched at most once and kept,
// so that the weak checksum, the metadata reader and the decoder share them.
// checkUnchanged() compares the file with the version taken before, so that
// nothing read from a file being written is kept. Not thread-safe: one user
// at a time (a task, then a load worker).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "base/image/ByteArray.h"
#include "base/storage/FileInfo.h"
#include "base/storage/FileStream.h"
#include "base/storage/IOPriority.h"
#include "base/url/URL.h"
#include "filesystem/checksum/Checksum.h"
#include "imageio/ImageStreams.h"

namespace quillo {

// What tells two versions of a file apart without reading it.
struct FileVersion {
    std::uint64_t size = 0;
    FileTime modified{};
    // Device and inode on the local disk; zero where the storage has none.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator==(const FileVersion&) const = default;
};

// The version of the file at the URL; nullopt when no file is there.
std::optional<FileVersion> readFileVersion(const URL& url);

// A file that changed while it was read.
class FileChangedError : public std::runtime_error {
public:
    explicit FileChangedError(const URL& url);
};

class FileContent final : public ImageInputStream {
public:
    // Bytes fetched together when a reader asks for fewer.
    static constexpr std::size_t blockSize = 65536;
    // Larger files are read in part only; readAll() refuses them.
    static constexpr std::uint64_t maxWholeSize = 2ull << 30;

    // Null when no file is there. Throws "Could not open file: " + URL, and
    // FileChangedError when the opened file is not the version just taken.
    static std::unique_ptr<FileContent> open(const URL& url, IOPriority priority = {});
    ~FileContent() override;
    FileContent(const FileContent&) = delete;
    FileContent& operator=(const FileContent&) = delete;

    const URL& url() const { return m_url; }
    // As taken before the file was opened.
    const FileVersion& version() const { return m_version; }

    std::uint64_t size() const override { return m_version.size; }
    std::uint64_t tell() const override { return m_position; }
    void seek(std::uint64_t offset) override { m_position = offset; }
    std::size_t read(std::span<std::uint8_t> buffer) override;
    // The whole content once every byte is held (after readAll()).
    std::optional<std::span<const std::uint8_t>> contiguousBytes() const override;

    // Fetches every byte not held yet. Throws for a file over maxWholeSize.
    void readAll();
    // The weak checksum of the content, as calculateWeakChecksum gives it.
    WeakChecksum weakChecksum();
    // Throws FileChangedError when the file is no longer the version read
    // before it was opened, or no longer there.
    void checkUnchanged() const;
    // Closes the file; the held bytes stay.
    void close();

    // Bytes fetched from the storage so far, and reads made (for tests and figures).
    std::uint64_t bytesFetched() const { return m_bytesFetched; }
    std::uint64_t fetches() const { return m_fetches; }

private:
    FileContent(URL url, FileVersion version, FileStream file);
    // The block, fetched when not held yet.
    const std::uint8_t* block(std::uint64_t index);
    // Reads exactly the range from the file.
    void fetch(std::uint64_t offset, std::span<std::uint8_t> into);

    URL m_url;
    FileVersion m_version;
    FileStream m_file;
    std::map<std::uint64_t, std::unique_ptr<std::uint8_t[]>> m_blocks; // by index, until readAll()
    std::unique_ptr<ByteArray> m_whole;                               // after readAll()
    bool m_isWhole = false;
    std::uint64_t m_position = 0;
    std::uint64_t m_bytesFetched = 0;
    std::uint64_t m_fetches = 0;
};

} // namespace quillo
