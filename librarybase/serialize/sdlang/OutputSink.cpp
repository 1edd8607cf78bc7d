#include "librarybase/serialize/sdlang/OutputSink.h"

#include <algorithm>

namespace quillo {

OutputSink::OutputSink() : OutputSink(bufferSize) {}

OutputSink::OutputSink(std::size_t capacity)
    : m_capacity(std::max(capacity, bufferSize)), m_buffer(std::make_unique_for_overwrite<char[]>(m_capacity))
{
}

void OutputSink::flushBuffer()
{
    // The buffer is empty again even when the destination throws: those bytes are lost with the write.
    const std::size_t used = m_used;
    m_used = 0;
    deliver(std::string_view(m_buffer.get(), used));
}

void OutputSink::writeLarge(std::string_view bytes)
{
    while (!bytes.empty()) {
        if (m_used == m_capacity)
            flushBuffer();
        const std::size_t part = std::min(bytes.size(), m_capacity - m_used);
        std::memcpy(m_buffer.get() + m_used, bytes.data(), part);
        m_used += part;
        bytes.remove_prefix(part);
    }
}

} // namespace quillo
