/*
 * Lends out space one chunk at a time and counts bytes as collected only once commit confirms
 * them, so a commit belongs between two chunk requests.
 */
#include "imageio/jxl/JXLBoxBuffer.h"

#include <algorithm>

namespace quillo {

std::uint8_t* JXLBoxBuffer::getOutputChunk()
{
    if (m_dropped || m_offset + chunkSize > m_cap)
        return nullptr;
    if (m_buffer.size() - m_offset < chunkSize)
        m_buffer.resize(m_offset + chunkSize);
    m_hasData = true;
    return m_buffer.data() + m_offset;
}

bool JXLBoxBuffer::commit(std::size_t bytesRemaining)
{
    if (m_dropped)
        return false;
    const std::size_t chunkEnd = std::min(m_buffer.size(), m_offset + chunkSize);
    // With an empty buffer and 262000 bytes of the chunk unwritten, the offset becomes 144.
    if (bytesRemaining > chunkEnd - m_offset) {
        drop();
        return false;
    }
    m_offset = chunkEnd - bytesRemaining;
    return true;
}

void JXLBoxBuffer::drop()
{
    m_dropped = true;
    m_offset = 0;
}

void JXLBoxBuffer::reset()
{
    m_offset = 0;
    m_hasData = false;
    m_dropped = false;
}

} // namespace quillo
