/*
 * Serves reads from a byte span through a position that stays between zero and the span's size.
 */
#include "imageio/psd/PsdSource.h"

#include <algorithm>
#include <cstring>

namespace quillo {

std::size_t PsdMemorySource::read(std::span<std::uint8_t> buffer)
{
    if (m_position >= m_bytes.size())
        return 0;
    // With 10 bytes, position 8 and a buffer of 4, this gives 2.
    const auto count = std::min<std::uint64_t>(buffer.size(), m_bytes.size() - m_position);
    std::memcpy(buffer.data(), m_bytes.data() + m_position, count);
    m_position += count;
    return count;
}

bool PsdMemorySource::seek(std::uint64_t position)
{
    if (position > m_bytes.size())
        return false;
    m_position = position;
    return true;
}

} // namespace quillo
