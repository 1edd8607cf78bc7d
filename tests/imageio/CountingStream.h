/*
 * Passes calls on to a MemoryInputStream and counts reads and the bytes they deliver, so a test
 * can tell how much of a file was read. Moving about with seek is not counted.
 */
#pragma once
// An in-memory image stream that counts what is read through it.
#include <cstdint>
#include <span>

#include "imageio/ImageStreams.h"

namespace quillo::test {

class CountingStream final : public ImageInputStream {
public:
    explicit CountingStream(std::span<const std::uint8_t> bytes) : m_inner(bytes) {}
    std::uint64_t size() const override { return m_inner.size(); }
    std::uint64_t tell() const override { return m_inner.tell(); }
    void seek(std::uint64_t offset) override { m_inner.seek(offset); }
    std::size_t read(std::span<std::uint8_t> buffer) override
    {
        const std::size_t count = m_inner.read(buffer);
        // Adds what arrived, not what was asked for.
        bytesRead += count;
        ++reads;
        return count;
    }
    std::uint64_t bytesRead = 0;
    std::uint64_t reads = 0;

private:
    MemoryInputStream m_inner;
};

} // namespace quillo::test
