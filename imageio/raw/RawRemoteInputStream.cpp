/*
 * Serves reads of a remote file from a short queue of kept blocks and asks the channel for what is
 * missing. Small misses fetch a whole block, which is kept; large ones go straight into the
 * caller's buffer. The position moves only as bytes are delivered or by a seek, and the end of the
 * last fetched block decides how long the next one is.
 */
#include "imageio/raw/RawRemoteInputStream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "imageio/raw/RawWorkerChannel.h"
#include "imageio/raw/RawWorkerProtocol.h"

namespace quillo {

using namespace raw_worker;

RawRemoteInputStream::RawRemoteInputStream(RawWorkerChannel& channel, std::uint64_t size,
                                           std::vector<FileBlock> ahead)
    : m_channel(channel), m_size(size)
{
    for (FileBlock& block : ahead) {
        // The offset is tested first, so the subtraction cannot wrap around.
        if (block.offset > size || block.bytes.size() > size - block.offset)
            throw std::runtime_error("a block sent ahead lies outside the RAW file");
        if (block.bytes.empty() || m_blocks.size() == keptBlocks)
            continue;
        // Makes the opening block count as the last one fetched: after 4096 bytes sent ahead, a
        // read at 4096 already asks for 8192.
        if (block.offset == 0) {
            m_lastEnd = block.bytes.size();
            m_lastLength = static_cast<std::uint32_t>(block.bytes.size());
        }
        m_blocks.push_back({block.offset, std::move(block.bytes)});
    }
}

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
        const Block* block = blockAt(m_position);
        // These bytes are not kept, and the block growth state stays as it was.
        if (!block && wanted >= blockSize) {
            // Large reads go past the kept blocks.
            const auto bytes =
                fetch(m_position, static_cast<std::uint32_t>(std::min<std::size_t>(wanted, maxReadLength)));
            std::memcpy(buffer.data() + done, bytes.data(), bytes.size());
            done += bytes.size();
            m_position += bytes.size();
            continue;
        }
        if (!block)
            block = &fetchBlock(m_position);
        const std::size_t inBlock = static_cast<std::size_t>(m_position - block->offset);
        const std::size_t count = std::min(wanted, block->bytes.size() - inBlock);
        std::memcpy(buffer.data() + done, block->bytes.data() + inBlock, count);
        done += count;
        m_position += count;
    }
    return done;
}

const RawRemoteInputStream::Block* RawRemoteInputStream::blockAt(std::uint64_t offset) const
{
    // Newest first, as reads in order mostly hit the latest block; blocks may overlap.
    for (auto block = m_blocks.rbegin(); block != m_blocks.rend(); ++block)
        if (offset >= block->offset && offset - block->offset < block->bytes.size())
            return &*block;
    return nullptr;
}

const RawRemoteInputStream::Block& RawRemoteInputStream::fetchBlock(std::uint64_t offset)
{
    std::uint64_t start = offset - offset % blockSize;
    std::uint32_t length = blockSize;
    // The gap must be smaller than blockSize, the least length fetched, so that the block still
    // covers the offset. With the last end at 4096, a read at 5000 starts at 4096, while one at
    // 20000 starts afresh at 16384 with 4096 bytes.
    if (offset >= m_lastEnd && offset - m_lastEnd < blockSize) {
        // Reading on in order: twice the last block, from where it ended.
        start = m_lastEnd;
        length = std::min(maxBlockSize, std::max(blockSize, m_lastLength * 2));
    }
    length = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, m_size - start));
    // The block fetched longest ago goes, however recently it was read.
    if (m_blocks.size() == keptBlocks)
        m_blocks.pop_front();
    m_blocks.push_back({start, fetch(start, length)});
    m_lastEnd = start + length;
    m_lastLength = length;
    return m_blocks.back();
}

std::vector<std::uint8_t> RawRemoteInputStream::fetch(std::uint64_t offset, std::uint32_t length)
{
    const std::uint64_t expected = std::min<std::uint64_t>(length, m_size - offset);
    std::vector<std::uint8_t> bytes = m_channel.readFile(offset, length);
    // The read loop advances by what it gets, so an empty answer accepted here would keep it going
    // forever.
    if (bytes.size() != expected)
        throw std::runtime_error("the RAW file ended early");
    return bytes;
}

} // namespace quillo
