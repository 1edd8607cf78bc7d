#pragma once
// Byte-level differences between two versions of a file's content.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillo {

// At offset (in the old data) remove `deletions` bytes and insert `inserted`.
struct ByteDifference {
    std::uint64_t offset = 0;
    std::uint64_t deletions = 0;
    std::string inserted;
    bool operator==(const ByteDifference&) const = default;
};

// Changes closer together than this many unchanged bytes become one record.
inline constexpr std::uint64_t byteDiffMergeDistance = 32;
// The longest stretch searched for resynchronisation after a mismatch.
inline constexpr std::uint64_t byteDiffWindow = 1024;

// The records that turn oldData into newData, ordered by offset and not
// overlapping; empty when both are equal.
std::vector<ByteDifference> computeByteDifferences(std::string_view oldData, std::string_view newData);

} // namespace quillo
