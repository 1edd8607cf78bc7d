#pragma once
// The streams the codec adapters read and write: an in-memory stream over a
// whole file's bytes, a buffered stream in front of an opened file, and
// output streams into memory or a file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/storage/FileStream.h"

namespace quillo {

// Read failures of the underlying storage are exceptions; adapters turn
// them into ImageIOStatus::ioError where they read.
class ImageInputStream {
public:
    virtual ~ImageInputStream() = default;

    virtual std::uint64_t size() const = 0;
    virtual std::uint64_t tell() const = 0;
    // A position past the end is allowed; reads there deliver nothing.
    virtual void seek(std::uint64_t offset) = 0;
    // Reads at the position until the buffer is full or the end is reached;
    // returns the count (0 at the end).
    virtual std::size_t read(std::span<std::uint8_t> buffer) = 0;
    // The whole content in place, when the stream holds it in memory.
    virtual std::optional<std::span<const std::uint8_t>> contiguousBytes() const { return std::nullopt; }
    // The descriptor of the local file whose whole content the stream
    // reads, when it reads one; -1 otherwise. Only valid while the stream is.
    virtual int fileDescriptor() const { return -1; }

    // Fills the whole buffer or throws EndOfStreamError.
    void readExactly(std::span<std::uint8_t> buffer);
    // Bytes from the position to the end.
    std::uint64_t remaining() const;
};

// A read-only stream over bytes in memory, viewed or owned.
class MemoryInputStream final : public ImageInputStream {
public:
    // Views bytes that the caller keeps alive and unchanged.
    explicit MemoryInputStream(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    // Takes the bytes over.
    explicit MemoryInputStream(std::string bytes);
    MemoryInputStream(const MemoryInputStream&) = delete;
    MemoryInputStream& operator=(const MemoryInputStream&) = delete;

    std::uint64_t size() const override { return m_bytes.size(); }
    std::uint64_t tell() const override { return m_position; }
    void seek(std::uint64_t offset) override { m_position = offset; }
    std::size_t read(std::span<std::uint8_t> buffer) override;
    std::optional<std::span<const std::uint8_t>> contiguousBytes() const override { return m_bytes; }

private:
    std::string m_owned;
    std::span<const std::uint8_t> m_bytes;
    std::uint64_t m_position = 0;
};

// A read cache of a few aligned blocks in front of an opened file, so that
// the adapters' small reads, probes and rewinds stay off the storage. A
// block is filled only as far as reads need it (plus a small read-ahead),
// so a reader of a file's first bytes fetches little more than those; reads
// of whole blocks go to the file directly.
class BufferedInputStream final : public ImageInputStream {
public:
    static constexpr std::size_t defaultBufferCount = 8;
    static constexpr std::size_t defaultBufferSize = 262144;

    explicit BufferedInputStream(FileStream file, std::size_t bufferCount = defaultBufferCount,
                                 std::size_t bufferSize = defaultBufferSize);
    BufferedInputStream(const BufferedInputStream&) = delete;
    BufferedInputStream& operator=(const BufferedInputStream&) = delete;

    std::uint64_t size() const override { return m_size; }
    std::uint64_t tell() const override { return m_position; }
    void seek(std::uint64_t offset) override { m_position = offset; }
    std::size_t read(std::span<std::uint8_t> buffer) override;
    int fileDescriptor() const override;

    // Bytes fetched from the file so far.
    std::uint64_t bytesFetched() const { return m_bytesFetched; }

private:
    struct Block {
        std::uint64_t offset = 0;
        std::size_t length = 0;
        std::uint64_t lastUse = 0;
        std::unique_ptr<std::uint8_t[]> bytes;
    };

    static constexpr std::size_t readAhead = 16384;

    Block& block(std::uint64_t offset);
    bool cached(std::uint64_t offset) const;
    std::size_t fetch(std::uint64_t offset, std::span<std::uint8_t> buffer);

    FileStream m_file;
    std::uint64_t m_size = 0;
    std::uint64_t m_position = 0;
    std::size_t m_bufferCount;
    std::size_t m_bufferSize;
    std::vector<Block> m_blocks;
    std::uint64_t m_useClock = 0;
    std::uint64_t m_bytesFetched = 0;
};

class ImageOutputStream {
public:
    virtual ~ImageOutputStream() = default;

    // Writes every byte at the position; throws when the storage fails.
    virtual void write(std::span<const std::uint8_t> bytes) = 0;
    virtual void seek(std::uint64_t offset) = 0;
    virtual std::uint64_t tell() const = 0;
    virtual std::uint64_t size() const = 0;
};

// Output into a growing byte array.
class MemoryOutputStream final : public ImageOutputStream {
public:
    void write(std::span<const std::uint8_t> bytes) override;
    void seek(std::uint64_t offset) override { m_position = offset; }
    std::uint64_t tell() const override { return m_position; }
    std::uint64_t size() const override { return m_bytes.size(); }

    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }
    std::vector<std::uint8_t> take() { return std::move(m_bytes); }

private:
    std::vector<std::uint8_t> m_bytes;
    std::uint64_t m_position = 0;
};

// Output into an opened file stream.
class FileOutputStream final : public ImageOutputStream {
public:
    explicit FileOutputStream(FileStream file) : m_file(std::move(file)) {}

    void write(std::span<const std::uint8_t> bytes) override;
    void seek(std::uint64_t offset) override { m_file.seek(offset); }
    std::uint64_t tell() const override { return m_file.tell(); }
    std::uint64_t size() const override { return m_file.size(); }

    FileStream& file() { return m_file; }

private:
    FileStream m_file;
};

} // namespace quillo
