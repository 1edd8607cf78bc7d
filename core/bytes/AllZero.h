#pragma once
// Whether a byte string holds only zeros: ids and checksums use all zero for "none".
#include <cstdint>
#include <span>

namespace quillo {

inline bool isAllZero(std::span<const std::uint8_t> bytes)
{
    std::uint8_t any = 0;
    for (auto byte : bytes)
        any |= byte;
    return any == 0;
}

} // namespace quillo
