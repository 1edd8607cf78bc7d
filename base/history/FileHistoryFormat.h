#pragma once
// The ".history" companion file: one block per saved version, oldest first.
// A block is a 24-byte revision header and difference records, each followed
// by its inserted bytes; all numbers little-endian. A record is either full
// (32 bytes) or compact (8 bytes, its last byte the negative logical size).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/history/ByteDiff.h"

namespace quillo {

struct FileRevision {
    static constexpr std::uint64_t headerSize = 24;
    // 24 + descriptionSize + for every record 32 + its insertion count.
    std::uint64_t size = 0;
    std::uint32_t descriptionSize = 0;
    std::uint32_t parentRevision = 0;
    std::uint64_t time = 0;
};

// A difference record as read, whatever its encoding.
struct FileDifference {
    static constexpr std::uint64_t recordSize = 32;
    std::int64_t size = 0; // 32 + insertions
    std::uint64_t offset = 0;
    std::uint64_t deletions = 0;
    std::uint64_t insertions = 0;
};

// The compact encoding serves records with 32 + insertions below 128, the
// offset below 2^32 and both counts below 256.
inline constexpr std::uint64_t compactDifferenceSize = 8;
bool fitsCompactDifference(const ByteDifference& difference);

// One block for the records: header, then each record and its inserted bytes.
std::string encodeRevisionBlock(const std::vector<ByteDifference>& differences);

// Callbacks of a walk; false stops it.
using RevisionCallback = std::function<bool(std::uint64_t revision, const FileRevision& header, std::string_view description)>;
using DifferenceCallback =
    std::function<bool(std::uint64_t index, const FileDifference& difference, std::string_view inserted)>;

struct HistoryWalk {
    std::uint64_t completeBlocks = 0; // blocks whose every record was passed on
    bool corrupt = false;             // the walk ended at data that does not fit the format
};

// Walks the blocks of a history file's content in order.
HistoryWalk walkHistory(std::string_view data, const RevisionCallback& onRevision, const DifferenceCallback& onDiff);

} // namespace quillo
