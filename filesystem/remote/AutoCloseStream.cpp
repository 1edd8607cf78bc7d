/*
 * Forwards reads to the cached stream and closes it once the position reaches the size, checking
 * isn't repeated after the file is gone.
 */
#include "filesystem/remote/AutoCloseStream.h"

namespace quillo {

void AutoCloseStream::read(std::span<std::byte> buffer)
{
    m_stream.read(buffer);
    closeAtEnd();
}

std::size_t AutoCloseStream::read(std::span<std::byte> buffer, IOMode mode)
{
    std::size_t count = m_stream.read(buffer, mode);
    closeAtEnd();
    return count;
}

void AutoCloseStream::closeAtEnd()
{
    if (m_stream.file() && m_stream.tell() >= m_stream.size())
        m_stream.close();
}

} // namespace quillo
