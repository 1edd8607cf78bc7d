/*
 * Turns a peer's pieces into a forward-only stream. Each read loops until the buffer is full, the
 * peer delivers zero bytes or the limit is met, and the running position sets both the limit and
 * the size reported.
 */
#include "librarystorage/jit/PeerStreamSource.h"

#include <algorithm>
#include <stdexcept>

namespace quillo::jit {

PeerStreamSource::PeerStreamSource(PeerInputStream input, std::uint64_t announcedSize)
    : m_input(std::move(input)), m_announcedSize(announcedSize)
{
}

std::size_t PeerStreamSource::read(std::span<std::byte> buffer)
{
    if (!m_input)
        throw std::runtime_error("Attempt to read a closed peer stream");
    // Clamping the position keeps the unsigned subtraction from wrapping below zero. With 10 bytes
    // announced and 8 read, 3 more are allowed; at position 11 none are, and the read returns 0.
    const std::uint64_t allowed = m_announcedSize + 1 - std::min(m_position, m_announcedSize + 1);
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), allowed));
    std::size_t filled = 0;
    while (filled < wanted && !m_ended) {
        const std::size_t count = m_input(reinterpret_cast<char*>(buffer.data() + filled), wanted - filled);
        if (count == 0)
            m_ended = true;
        filled += count;
    }
    m_position += filled;
    return filled;
}

void PeerStreamSource::write(std::span<const std::byte>)
{
    throw std::runtime_error("Attempt to write to a peer's file stream");
}

void PeerStreamSource::seek(std::uint64_t offset)
{
    if (offset != m_position)
        throw std::runtime_error("A peer's file stream cannot seek");
}

std::uint64_t PeerStreamSource::size() const { return std::max(m_announcedSize, m_position); }

void PeerStreamSource::truncate(std::uint64_t)
{
    throw std::runtime_error("Attempt to write to a peer's file stream");
}

} // namespace quillo::jit
