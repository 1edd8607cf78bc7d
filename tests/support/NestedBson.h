#pragma once
// The raw bytes of a BSON document whose element "x" holds a document whose
// element "x" holds a document ... "levels" documents in all, the top included.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillo::test {

inline std::vector<std::uint8_t> nestedBsonDocuments(std::size_t levels)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(levels * 9);
    // Each level adds its length, the element header 03 'x' 00 and the final 00.
    for (std::size_t level = 1; level < levels; ++level) {
        const auto size = static_cast<std::uint32_t>(5 + 8 * (levels - level));
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<std::uint8_t>(size >> shift));
        bytes.insert(bytes.end(), {0x03, 'x', 0x00});
    }
    bytes.insert(bytes.end(), {5, 0, 0, 0, 0});
    bytes.insert(bytes.end(), levels - 1, 0x00);
    return bytes;
}

} // namespace quillo::test
