#pragma once
// Where a TIFF-based RAW file keeps the directories a metadata read visits
// next, from its first bytes: the targets of the first directory's sub-IFD,
// EXIF and GPS pointers and of its link to the next directory. The worker
// asks for them all at once instead of one after another. Anything else
// (another format, pointers outside the bytes given) gives fewer or none.
#include <cstdint>
#include <span>
#include <vector>

namespace quillo {

// At most maxTiffHints offsets, each below fileSize.
std::vector<std::uint64_t> tiffDirectoryHints(std::span<const std::uint8_t> first, std::uint64_t fileSize);

inline constexpr std::size_t maxTiffHints = 6;

} // namespace quillo
