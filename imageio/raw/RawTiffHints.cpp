/*
 * Walks the first directory of a TIFF header held in memory and collects file offsets worth
 * fetching early. Each access is preceded by a bounds check, so truncated input yields fewer hints
 * and no error. Offsets are gathered in the order found, without duplicates, until the limit is
 * reached.
 */
#include "imageio/raw/RawTiffHints.h"

#include <algorithm>

namespace quillo {
namespace {

class TiffBytes {
public:
    TiffBytes(std::span<const std::uint8_t> bytes, bool bigEndian) : m_bytes(bytes), m_bigEndian(bigEndian) {}

    // Subtracting instead of adding keeps huge offsets from overflowing.
    bool has(std::uint64_t offset, std::uint64_t length) const
    {
        return offset <= m_bytes.size() && length <= m_bytes.size() - offset;
    }
    std::uint32_t u16(std::uint64_t offset) const { return value(offset, 2); }
    std::uint32_t u32(std::uint64_t offset) const { return value(offset, 4); }

private:
    // Does no bounds check; callers use has() first. Bytes are taken from the most significant
    // down: little-endian 2A 00 is read as 00, then 2A, giving 42.
    std::uint32_t value(std::uint64_t offset, int length) const
    {
        std::uint32_t result = 0;
        for (int i = 0; i < length; ++i) {
            const std::uint8_t byte = m_bytes[offset + (m_bigEndian ? i : length - 1 - i)];
            result = (result << 8) | byte;
        }
        return result;
    }

    std::span<const std::uint8_t> m_bytes;
    bool m_bigEndian;
};

constexpr std::uint16_t subIfdsTag = 0x014A;
constexpr std::uint16_t exifTag = 0x8769;
constexpr std::uint16_t gpsTag = 0x8825;
constexpr std::uint16_t longType = 4;
constexpr std::uint16_t ifdType = 13;

} // namespace

std::vector<std::uint64_t> tiffDirectoryHints(std::span<const std::uint8_t> first, std::uint64_t fileSize)
{
    std::vector<std::uint64_t> hints;
    if (first.size() < 8)
        return hints;
    const bool little = first[0] == 'I' && first[1] == 'I';
    const bool big = first[0] == 'M' && first[1] == 'M';
    if (!little && !big)
        return hints;
    const TiffBytes tiff(first, big);
    if (tiff.u16(2) != 42)
        return hints;
    // The header fills the first 8 bytes, so smaller offsets are no directory; this also drops the
    // 0 that ends the chain.
    auto add = [&](std::uint64_t offset) {
        if (offset >= 8 && offset < fileSize && hints.size() < maxTiffHints
            && std::find(hints.begin(), hints.end(), offset) == hints.end())
            hints.push_back(offset);
    };
    const std::uint64_t directory = tiff.u32(4);
    if (!tiff.has(directory, 2))
        return hints;
    const std::uint32_t count = tiff.u16(directory);
    // Entries follow the two-byte count, 12 bytes each: tag at 0, type at 2, count at 4, value at
    // 8.
    std::uint64_t entry = directory + 2;
    for (std::uint32_t i = 0; i < count && tiff.has(entry, 12); ++i, entry += 12) {
        const std::uint32_t tag = tiff.u16(entry);
        const std::uint32_t type = tiff.u16(entry + 2);
        const std::uint32_t values = tiff.u32(entry + 4);
        // Both accepted types are 4 bytes wide, which the u32 reads and the step of 4 below rely
        // on.
        if ((tag != subIfdsTag && tag != exifTag && tag != gpsTag) || (type != longType && type != ifdType)
            || values == 0)
            continue;
        // A single pointer fits in the value field itself; several are stored elsewhere, and the
        // field holds their offset.
        if (values == 1) {
            add(tiff.u32(entry + 8));
            continue;
        }
        // The pointers themselves sit elsewhere: those that the bytes hold.
        const std::uint64_t list = tiff.u32(entry + 8);
        for (std::uint32_t k = 0; k < values && k < maxTiffHints && tiff.has(list + 4ull * k, 4); ++k)
            add(tiff.u32(list + 4ull * k));
        // The list lies beyond the bytes at hand, so its own place becomes the hint.
        if (!tiff.has(list, 4))
            add(list);
    }
    if (tiff.has(entry, 4))
        add(tiff.u32(entry));
    return hints;
}

} // namespace quillo
