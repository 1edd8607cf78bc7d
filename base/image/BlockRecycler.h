#pragma once
// Large memory blocks freed lately, kept for the next request of about their
// size. Decoding and scaling pictures asks for blocks of the same few sizes
// over and over; a fresh block of several MiB costs a page fault for every
// 4 KiB the first time it is written.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace quillo {

class BlockRecycler {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        std::size_t smallestBlock;   // smaller blocks go straight back to malloc
        std::size_t mostHeld;        // bytes held at most
        Clock::duration longestHeld; // a block unused this long is freed at the next take or give
    };
    static constexpr std::size_t mostBlocks = 16;
    // False under AddressSanitizer: every block goes back to malloc, so that
    // a use after free is still caught.
    static const bool recycles;

    explicit BlockRecycler(Limits limits) : m_limits(limits) {}
    ~BlockRecycler();
    BlockRecycler(const BlockRecycler&) = delete;
    BlockRecycler& operator=(const BlockRecycler&) = delete;

    // The one the program's pixel and file buffers use: blocks of 1 MiB and
    // more, at most 64 MiB held; a block unused for 30 seconds is freed at
    // the next take or give.
    static BlockRecycler& shared();

    // A block of at least "bytes" (a held one of at most a third more, or a
    // new one); "capacity" receives its size. Null when malloc fails.
    std::uint8_t* take(std::size_t bytes, std::size_t& capacity);
    // Keeps the block for a later take, or frees it.
    void give(std::uint8_t* block, std::size_t capacity) noexcept;

    std::size_t heldBytes() const;

private:
    struct Held {
        std::uint8_t* block;
        std::size_t capacity;
        Clock::time_point since;
    };

    void freeAt(std::size_t index);
    void freeExpired(Clock::time_point now);

    const Limits m_limits;
    mutable std::mutex m_mutex;
    std::array<Held, mostBlocks> m_held{}; // oldest first
    std::size_t m_count = 0;
    std::size_t m_heldBytes = 0;
};

} // namespace quillo
