#pragma once
// A sequential input stream over a cached remote file that lets go of the
// file as soon as it has been read to the end.
#include <cstdint>
#include <span>

#include "filesystem/remote/CachedFileStream.h"

namespace quillo {

class AutoCloseStream {
public:
    AutoCloseStream() = default;
    explicit AutoCloseStream(CachedFileStream stream) : m_stream(std::move(stream)) {}

    bool empty() const { return !m_stream.isOpen() || m_stream.empty(); }
    std::uint64_t leastSize() const { return m_stream.leastSize(); }
    bool dataAvailableForRead() const { return m_stream.dataAvailableForRead(); }
    std::span<const std::byte> peek() const { return m_stream.peek(); }

    // Fills the whole buffer.
    void read(std::span<std::byte> buffer);
    std::size_t read(std::span<std::byte> buffer, IOMode mode);

    const CachedFileStream& stream() const { return m_stream; }

private:
    void closeAtEnd();

    CachedFileStream m_stream;
};

} // namespace quillo
