#pragma once
// A read-only random-access stream over a cached remote file. Copies share
// the position; closing one copy drops only that copy's hold on the file.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "base/handles/CountedRef.h"
#include "filesystem/remote/CachedFile.h"
#include "filesystem/remote/IOMode.h"

namespace quillo {

class CachedFileStream {
public:
    CachedFileStream() = default;
    // At position 0.
    explicit CachedFileStream(CountedRef<CachedFile> file);

    bool isOpen() const { return m_file && m_file->isValid(); }
    std::uint64_t size() const { return m_file ? m_file->size() : 0; }
    bool readable() const { return true; }
    bool writable() const { return false; }

    // Not checked against the size; a read there fails.
    void seek(std::uint64_t position);
    std::uint64_t tell() const { return m_offset ? m_offset->load() : 0; }

    // Fills the whole buffer from the position and advances it.
    void read(std::span<std::byte> buffer);
    // The same; the count read. Nothing in the immediate mode.
    std::size_t read(std::span<std::byte> buffer, IOMode mode);

    bool empty() const { return !m_offset || tell() >= size(); }
    std::uint64_t leastSize() const;
    bool dataAvailableForRead() const { return false; }
    std::span<const std::byte> peek() const { return {}; }

    // These throw: the stream is read-only.
    void write(std::span<const std::byte> bytes);
    std::size_t write(std::span<const std::byte> bytes, IOMode mode);
    void truncate(std::uint64_t length);
    void flush();
    void finalize();

    void close();

    const CountedRef<CachedFile>& file() const { return m_file; }

    // Same file and same position cell.
    friend bool operator==(const CachedFileStream& a, const CachedFileStream& b)
    {
        return a.m_file == b.m_file && a.m_offset == b.m_offset;
    }

private:
    CountedRef<CachedFile> m_file;
    std::shared_ptr<std::atomic<std::uint64_t>> m_offset; // shared by all copies
};

} // namespace quillo
