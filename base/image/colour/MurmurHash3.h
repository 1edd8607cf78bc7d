#pragma once
// MurmurHash3, x86_32 variant.
#include <cstdint>
#include <span>

namespace quillo {

std::uint32_t murmurHash3x86_32(std::span<const std::uint8_t> data, std::uint32_t seed = 0);

} // namespace quillo
