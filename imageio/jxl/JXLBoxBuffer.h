#pragma once
// Collects the content of one metadata box of a JPEG XL file from libjxl,
// one fixed-size chunk at a time, up to a cap.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quillo {

class JXLBoxBuffer {
public:
    static constexpr std::size_t chunkSize = 262144;
    // Largest box content collected; a larger box is dropped.
    static constexpr std::size_t defaultCap = 64u << 20;

    explicit JXLBoxBuffer(std::size_t cap = defaultCap) : m_cap(cap) {}

    // Room for the next chunk (chunkSize bytes) right after the collected
    // bytes, or null when one more chunk would pass the cap.
    std::uint8_t* getOutputChunk();
    // libjxl left "bytesRemaining" bytes of the last chunk unwritten. False
    // when that is more than the chunk held (the box is then dropped).
    bool commit(std::size_t bytesRemaining);
    std::span<const std::uint8_t> data() const { return {m_buffer.data(), m_offset}; }
    // A box is being collected.
    bool hasData() const { return m_hasData; }
    // The box outgrew the cap or was reported inconsistently.
    bool dropped() const { return m_dropped; }
    void drop();
    // Ready for the next box; the memory is kept.
    void reset();

private:
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_offset = 0;
    std::size_t m_cap;
    bool m_hasData = false;
    bool m_dropped = false;
};

} // namespace quillo
