#pragma once
// What a weak checksum hashes: the file size as eight little-endian bytes,
// then the whole content of a file of at most three samples, else one
// sample each at the start, the middle and the end.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "filesystem/checksum/Checksum.h"

namespace quillo {

class WeakChecksumInput {
public:
    static constexpr std::size_t sampleSize = 4096;

    struct Range {
        std::uint64_t offset = 0;
        std::size_t length = 0;
    };

    explicit WeakChecksumInput(std::uint64_t fileSize);

    std::uint64_t fileSize() const { return m_fileSize; }
    // The parts of the file to read, in order; none for an empty file.
    std::span<const Range> ranges() const { return {m_ranges.data(), m_rangeCount}; }
    // Where the bytes of ranges()[index] go.
    std::span<std::byte> bufferOf(std::size_t index);
    // Throws "MD5 digest failed".
    WeakChecksum digest() const;

private:
    static constexpr std::size_t sizeBytes = 8;

    std::uint64_t m_fileSize;
    std::array<Range, 3> m_ranges{};
    std::size_t m_rangeCount = 0;
    std::array<std::byte, sizeBytes + 3 * sampleSize> m_bytes;
};

} // namespace quillo
