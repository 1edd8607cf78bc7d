#include "imageio/raw/RawRemoteInputStream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "imageio/raw/RawWorkerProtocol.h"

namespace quillo {

using namespace raw_worker;

void RawRemoteInputStream::seek(std::uint64_t offset)
{
    if (offset > m_size)
        throw std::runtime_error("seek beyond the end of the RAW file");
    m_position = offset;
}

std::size_t RawRemoteInputStream::read(std::span<std::uint8_t> buffer)
{
    std::size_t done = 0;
    while (done < buffer.size() && m_position < m_size) {
        const std::size_t wanted = buffer.size() - done;
        if (wanted >= blockSize && m_position % blockSize == 0) {
            // Large reads go past the kept blocks.
            const auto bytes = fetch(m_position, static_cast<std::uint32_t>(std::min<std::size_t>(wanted, maxReadLength)));
            std::memcpy(buffer.data() + done, bytes.data(), bytes.size());
            done += bytes.size();
            m_position += bytes.size();
            continue;
        }
        const Block& block = blockAt(m_position - m_position % blockSize);
        const std::size_t inBlock = static_cast<std::size_t>(m_position - block.offset);
        const std::size_t count = std::min(wanted, block.bytes.size() - inBlock);
        std::memcpy(buffer.data() + done, block.bytes.data() + inBlock, count);
        done += count;
        m_position += count;
    }
    return done;
}

const RawRemoteInputStream::Block& RawRemoteInputStream::blockAt(std::uint64_t offset)
{
    for (const Block& block : m_blocks)
        if (block.offset == offset)
            return block;
    if (m_blocks.size() == keptBlocks)
        m_blocks.pop_front();
    m_blocks.push_back({offset, fetch(offset, blockSize)});
    return m_blocks.back();
}

std::vector<std::uint8_t> RawRemoteInputStream::fetch(std::uint64_t offset, std::uint32_t length)
{
    const std::uint64_t expected = std::min<std::uint64_t>(length, m_size - offset);
    const MessageHeader header{static_cast<std::uint32_t>(MessageType::read), sizeof(ReadRequest)};
    const ReadRequest request{offset, length, 0};
    ReadReply reply{};
    if (!sendAll(m_socket, bytesOf(header)) || !sendAll(m_socket, bytesOf(request))
        || !receiveAll(m_socket, {reinterpret_cast<std::uint8_t*>(&reply), sizeof reply}))
        throw std::runtime_error("the server closed the connection");
    if (!reply.ok || reply.length > length)
        throw std::runtime_error("reading the RAW file failed");
    std::vector<std::uint8_t> bytes(reply.length);
    if (!receiveAll(m_socket, bytes))
        throw std::runtime_error("the server closed the connection");
    if (bytes.size() != expected)
        throw std::runtime_error("the RAW file ended early");
    return bytes;
}

} // namespace quillo
