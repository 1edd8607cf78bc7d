/*
 * Queues outgoing messages under a mutex and writes them in batches, while file reads send a
 * request and wait for its reply. Once a send fails, the channel stays broken and later sends
 * report false.
 */
#include "imageio/raw/RawWorkerChannel.h"

#include <stdexcept>

namespace quillo {

using namespace raw_worker;

bool RawWorkerChannel::send(MessageType type, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second)
{
    const MessageHeader header{static_cast<std::uint32_t>(type), static_cast<std::uint32_t>(first.size() + second.size())};
    std::lock_guard lock(m_mutex);
    if (m_broken)
        return false;
    const auto head = bytesOf(header);
    m_pending.insert(m_pending.end(), head.begin(), head.end());
    m_pending.insert(m_pending.end(), first.begin(), first.end());
    m_pending.insert(m_pending.end(), second.begin(), second.end());
    // True may mean only that the message is queued; a failure then shows at a later flush.
    return m_pending.size() < gathered || flushLocked();
}

bool RawWorkerChannel::flush()
{
    std::lock_guard lock(m_mutex);
    return flushLocked();
}

// The caller holds m_mutex. The queue is emptied even after a failure.
bool RawWorkerChannel::flushLocked()
{
    if (!m_broken && !m_pending.empty() && !sendAll(m_socket, m_pending))
        m_broken = true;
    m_pending.clear();
    if (m_pending.capacity() > 4 * gathered)
        m_pending.shrink_to_fit();
    return !m_broken;
}

// Flushing first is essential: the server cannot answer a request that is still queued here.
bool RawWorkerChannel::receive(std::span<std::uint8_t> bytes) { return flush() && receiveAll(m_socket, bytes); }

std::vector<std::uint8_t> RawWorkerChannel::readFile(std::uint64_t offset, std::uint32_t length)
{
    const ReadRequest request{offset, length, 0};
    ReadReply reply{};
    if (!send(MessageType::read, bytesOf(request)) || !receive({reinterpret_cast<std::uint8_t*>(&reply), sizeof reply}))
        throw std::runtime_error("the server closed the connection");
    // The length is checked before it sizes the buffer.
    if (!reply.ok || reply.length > length)
        throw std::runtime_error("reading the RAW file failed");
    std::vector<std::uint8_t> bytes(reply.length);
    if (!receiveAll(m_socket, bytes))
        throw std::runtime_error("the server closed the connection");
    return bytes;
}

} // namespace quillo
