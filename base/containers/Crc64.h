#pragma once
// CRC-64/GO-ISO: the ISO 3309 polynomial in reflected form, initial value and
// final XOR all ones.
#include <cstddef>
#include <cstdint>
#include <span>

namespace quillo {

class Crc64Iso {
public:
    void update(std::span<const std::byte> bytes);
    void updateLittleEndian(std::uint64_t value);
    std::uint64_t finish() const { return ~m_state; }

private:
    std::uint64_t m_state = ~std::uint64_t(0);
};

std::uint64_t crc64Iso(std::span<const std::byte> bytes);

} // namespace quillo
