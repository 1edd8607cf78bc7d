#pragma once
// EXIF blocks whose entries share one value, so that a reader charging per
// entry would hand out work growing with the square of the block: for the
// reader's tests, the fuzz seeds and the benchmarks.
#include <cstdint>
#include <vector>

#include "TiffBuilder.h"

namespace quillo::test {

// A Canon block whose maker note holds `entries` array entries (tag 4) of
// `elements` 16-bit numbers each, all pointing at one array when `shared`.
inline std::vector<std::uint8_t> canonArrayBlock(std::uint32_t entries, std::uint32_t elements, bool shared)
{
    TiffBuilder b;
    std::vector<std::uint32_t> arrays;
    for (std::uint32_t i = 0; i < (shared ? 1 : entries); ++i)
        arrays.push_back(b.append(std::vector<std::uint8_t>(2 * std::size_t{elements}, 1)));
    std::vector<std::uint8_t> note;
    const auto put = [&](const std::vector<std::uint8_t>& raw) { note.insert(note.end(), raw.begin(), raw.end()); };
    put(b.u16(static_cast<std::uint16_t>(entries)));
    for (std::uint32_t i = 0; i < entries; ++i) {
        put(b.u16(0x0004));
        put(b.u16(3));
        put(b.u32(elements));
        put(b.u32(arrays[shared ? 0 : i]));
    }
    put(b.u32(0));
    const auto exif = b.directory({{0x927C, 7, static_cast<std::uint32_t>(note.size()), note}});
    const auto first = b.directory({{0x010F, 2, 6, TiffBuilder::text("Canon")}, {0x8769, 4, 1, b.u32(exif)}});
    b.setFirstDirectory(first);
    return b.bytes();
}

// About `size` bytes: half entries, half the one array they all name.
inline std::vector<std::uint8_t> sharedCanonArrayBlock(std::size_t size)
{
    return canonArrayBlock(static_cast<std::uint32_t>(size / 24), static_cast<std::uint32_t>(size / 4), true);
}

// About `size` bytes: the first directory's entries all name one text that
// fills half the block.
inline std::vector<std::uint8_t> sharedTextBlock(std::size_t size)
{
    TiffBuilder b;
    const auto length = static_cast<std::uint32_t>(size / 2);
    const auto text = b.append(std::vector<std::uint8_t>(length, 'a'));
    const std::vector<TiffEntry> entries(size / 24, TiffEntry{0x010E, 2, length, b.u32(text)});
    b.setFirstDirectory(b.directory(entries));
    return b.bytes();
}

} // namespace quillo::test
