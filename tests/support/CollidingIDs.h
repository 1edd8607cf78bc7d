#pragma once
// Ids crafted to share one value of the fixed, unkeyed mix that once hashed
// ULIDs: mix(low ^ mix(high + c)) takes one value whenever low is chosen as
// K ^ mix(high + c), so any number of ids collide. The keyed hash must
// spread them like any other ids.
#include <cstdint>
#include <cstring>
#include <vector>

#include "filesystem/ULID.h"

namespace quillo::test {

inline std::uint64_t murmurFinalMix(std::uint64_t value)
{
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdull;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ull;
    value ^= value >> 33;
    return value;
}

// The former ULID hash.
inline std::uint64_t fixedULIDMix(const ULID& id)
{
    return murmurFinalMix(id.ldata(0) ^ murmurFinalMix(id.ldata(1) + 0x9e3779b97f4a7c15ull));
}

// count distinct ids with one fixedULIDMix value.
inline std::vector<ULID> idsCollidingUnderFixedMix(std::size_t count)
{
    constexpr std::uint64_t target = 0x0123456789abcdefull;
    std::vector<ULID> ids(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t high = 0x0186a0f5c0de0000ull + i;
        const std::uint64_t low = target ^ murmurFinalMix(high + 0x9e3779b97f4a7c15ull);
        std::memcpy(ids[i].data.data(), &low, 8);
        std::memcpy(ids[i].data.data() + 8, &high, 8);
    }
    return ids;
}

} // namespace quillo::test
