#pragma once
// A peer's file stream as a read-only stream for the stream copy: reads fill
// the buffer from the peer's pieces, and no more than the announced size
// plus one byte is ever taken, so an overlong reply is cut short once it is
// known to be wrong.
#include <cstdint>

#include "base/storage/FileStream.h"
#include "librarybase/peer/PeerStream.h"

namespace quillo::jit {

class PeerStreamSource final : public RandomAccessStream {
public:
    PeerStreamSource(PeerInputStream input, std::uint64_t announcedSize);

    bool isOpen() const override { return static_cast<bool>(m_input); }
    bool readable() const override { return true; }
    bool writable() const override { return false; }
    std::size_t read(std::span<std::byte> buffer) override;
    void write(std::span<const std::byte> bytes) override;
    // Only to the current position: the stream goes one way.
    void seek(std::uint64_t offset) override;
    std::uint64_t tell() const override { return m_position; }
    // The announced size, or what was read when that is more.
    std::uint64_t size() const override;
    void truncate(std::uint64_t length) override;
    void flush() override {}
    void finalize() override {}
    void close() override { m_input = nullptr; }

private:
    PeerInputStream m_input;
    std::uint64_t m_announcedSize;
    std::uint64_t m_position = 0;
    bool m_ended = false;
};

} // namespace quillo::jit
