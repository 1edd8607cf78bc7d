#pragma once
// The worker's view of a file the server keeps: bytes are asked for over the
// socket in small blocks, growing while the reads go on in order, and the
// last few blocks are kept, so that LibRaw's small reads while it parses a
// file cost few round trips and fetch little more than they need. Blocks
// sent ahead with the request (the first bytes and the directories they
// point to) start the kept blocks.
#include <cstdint>
#include <deque>
#include <vector>

#include "imageio/ImageStreams.h"
#include "imageio/raw/RawWorkerProtocol.h"

namespace quillo {

class RawWorkerChannel;

class RawRemoteInputStream final : public ImageInputStream {
public:
    // The blocks sent ahead lie within the file; the first, when there is
    // one, at its start.
    RawRemoteInputStream(RawWorkerChannel& channel, std::uint64_t size, std::vector<raw_worker::FileBlock> ahead);

    std::uint64_t size() const override { return m_size; }
    std::uint64_t tell() const override { return m_position; }
    void seek(std::uint64_t offset) override;
    std::size_t read(std::span<std::uint8_t> buffer) override;

    static constexpr std::uint32_t blockSize = 4 << 10;
    static constexpr std::uint32_t maxBlockSize = 256 << 10;
    static constexpr std::size_t keptBlocks = 16;

private:
    struct Block {
        std::uint64_t offset;
        std::vector<std::uint8_t> bytes;
    };
    const Block* blockAt(std::uint64_t offset) const;
    const Block& fetchBlock(std::uint64_t offset);
    // Asks the server for the bytes at "offset"; fewer only at the end of the file.
    std::vector<std::uint8_t> fetch(std::uint64_t offset, std::uint32_t length);

    RawWorkerChannel& m_channel;
    std::uint64_t m_size;
    std::uint64_t m_position = 0;
    std::deque<Block> m_blocks;
    // Where the last block ended and its length: the next block right there
    // is twice as long.
    std::uint64_t m_lastEnd = 0;
    std::uint32_t m_lastLength = 0;
};

} // namespace quillo
