/*
 * Keeps large freed memory blocks for a while so that later requests of similar size can reuse
 * them. Held blocks sit in an array ordered by the time they were given back, oldest first, and a
 * mutex guards the array and its byte total. Expired blocks are freed only during later calls to
 * take or give, as no timer runs.
 */
#include "base/image/BlockRecycler.h"

#include <cstdlib>

namespace quillo {

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer can only catch use after free when blocks really go back to the allocator.
const bool BlockRecycler::recycles = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const bool BlockRecycler::recycles = false;
#else
const bool BlockRecycler::recycles = true;
#endif
#else
const bool BlockRecycler::recycles = true;
#endif

BlockRecycler::~BlockRecycler()
{
    while (m_count > 0)
        freeAt(0);
}

BlockRecycler& BlockRecycler::shared()
{
    // Never destroyed: buffers held by other statics are freed through it at exit.
    static BlockRecycler* const recycler =
        new BlockRecycler({std::size_t(1) << 20, std::size_t(64) << 20, std::chrono::seconds(30)});
    return *recycler;
}

// The contents are not cleared, and "capacity" may exceed "bytes"; it is the value to pass to give
// later.
std::uint8_t* BlockRecycler::take(std::size_t bytes, std::size_t& capacity)
{
    if (recycles && bytes >= m_limits.smallestBlock) {
        const std::lock_guard lock(m_mutex);
        freeExpired(Clock::now());
        std::size_t best = m_count;
        for (std::size_t i = 0; i < m_count; ++i) {
            const std::size_t size = m_held[i].capacity;
            // Best fit with at most a third wasted: a request for 3 MiB accepts blocks of 3 to 4
            // MiB.
            if (size >= bytes && size - bytes <= bytes / 3 && (best == m_count || size < m_held[best].capacity))
                best = i;
        }
        if (best < m_count) {
            std::uint8_t* block = m_held[best].block;
            capacity = m_held[best].capacity;
            // With the pointer nulled, freeAt frees nothing but still updates the total and closes
            // the gap.
            m_held[best].block = nullptr;
            freeAt(best);
            return block;
        }
    }
    capacity = bytes;
    return static_cast<std::uint8_t*>(std::malloc(bytes));
}

void BlockRecycler::give(std::uint8_t* block, std::size_t capacity) noexcept
{
    if (!block)
        return;
    if (!recycles || capacity < m_limits.smallestBlock || capacity > m_limits.mostHeld) {
        std::free(block);
        return;
    }
    const std::lock_guard lock(m_mutex);
    const Clock::time_point now = Clock::now();
    freeExpired(now);
    // Ends at the latest with an empty array, where the block fits because its capacity was
    // checked against mostHeld above.
    while (m_count > 0 && (m_count == mostBlocks || m_heldBytes + capacity > m_limits.mostHeld))
        freeAt(0);
    m_held[m_count++] = {block, capacity, now};
    m_heldBytes += capacity;
}

std::size_t BlockRecycler::heldBytes() const
{
    const std::lock_guard lock(m_mutex);
    return m_heldBytes;
}

// Frees the block at "index" (none when taken out already) and closes the gap.
void BlockRecycler::freeAt(std::size_t index)
{
    std::free(m_held[index].block);
    m_heldBytes -= m_held[index].capacity;
    // Shifting instead of swapping in the last entry keeps the age order that freeExpired relies
    // on.
    for (std::size_t i = index + 1; i < m_count; ++i)
        m_held[i - 1] = m_held[i];
    --m_count;
}

void BlockRecycler::freeExpired(Clock::time_point now)
{
    while (m_count > 0 && now - m_held[0].since >= m_limits.longestHeld)
        freeAt(0);
}

} // namespace quillo
