/*
 * Hashes a byte span to 32 bits: whole 4-byte blocks are mixed into h in order, then the one to
 * three bytes left over, then the length, and finalMix spreads the outcome over the word.
 */
#include "base/image/colour/MurmurHash3.h"

#include <cstddef>

namespace quillo {

namespace {

// r must lie between 1 and 31, since a shift by 32 is undefined.
constexpr std::uint32_t rotl(std::uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

constexpr std::uint32_t finalMix(std::uint32_t h)
{
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

} // namespace

std::uint32_t murmurHash3x86_32(std::span<const std::uint8_t> data, std::uint32_t seed)
{
    constexpr std::uint32_t c1 = 0xcc9e2d51u;
    constexpr std::uint32_t c2 = 0x1b873593u;
    const std::size_t blocks = data.size() / 4;
    std::uint32_t h = seed;
    const std::uint8_t* p = data.data();
    for (std::size_t i = 0; i < blocks; ++i, p += 4) {
        // Blocks are read little-endian, as the reference does on x86.
        std::uint32_t k
            = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
        k *= c1;
        k = rotl(k, 15);
        k *= c2;
        h ^= k;
        h = rotl(h, 13);
        h = h * 5 + 0xe6546b64u;
    }
    std::uint32_t k = 0;
    // p now stands behind the last whole block; 7 bytes leave p[0] to p[2].
    switch (data.size() & 3) {
    case 3:
        k ^= std::uint32_t(p[2]) << 16;
        [[fallthrough]];
    case 2:
        k ^= std::uint32_t(p[1]) << 8;
        [[fallthrough]];
    case 1:
        k ^= p[0];
        k *= c1;
        k = rotl(k, 15);
        k *= c2;
        h ^= k;
        break;
    default:
        break;
    }
    // Zero bytes in the tail leave h unchanged, so the length has to tell them from no tail.
    h ^= static_cast<std::uint32_t>(data.size());
    return finalMix(h);
}

} // namespace quillo
