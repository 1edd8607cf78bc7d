#pragma once
// The worker's view of a file the server keeps: bytes are asked for over the
// socket in blocks, and the last few blocks are kept, so that LibRaw's small
// reads while it parses the file do not each cost a round trip.
#include <cstdint>
#include <deque>
#include <vector>

#include "imageio/ImageStreams.h"

namespace quillo {

class RawRemoteInputStream final : public ImageInputStream {
public:
    RawRemoteInputStream(int socket, std::uint64_t size) : m_socket(socket), m_size(size) {}

    std::uint64_t size() const override { return m_size; }
    std::uint64_t tell() const override { return m_position; }
    void seek(std::uint64_t offset) override;
    std::size_t read(std::span<std::uint8_t> buffer) override;

    static constexpr std::uint32_t blockSize = 64 << 10;
    static constexpr std::size_t keptBlocks = 8;

private:
    struct Block {
        std::uint64_t offset;
        std::vector<std::uint8_t> bytes;
    };
    const Block& blockAt(std::uint64_t offset);
    // Asks the server for the bytes at "offset"; fewer only at the end of the file.
    std::vector<std::uint8_t> fetch(std::uint64_t offset, std::uint32_t length);

    int m_socket;
    std::uint64_t m_size;
    std::uint64_t m_position = 0;
    std::deque<Block> m_blocks;
};

} // namespace quillo
