#pragma once
// Row records of the column store tests: a thumbnail-like row and a row
// with fixed- and variable-size fields of several kinds.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "base/columnstore/ColumnStore.h"

namespace quillo::test {

struct RowId {
    std::array<std::uint8_t, 16> bytes{};
    bool operator==(const RowId&) const = default;
    bool operator<(const RowId& other) const { return bytes < other.bytes; }
};

// A distinct non-empty id per number, ordered like the numbers.
inline RowId rowId(std::uint64_t n)
{
    RowId id;
    id.bytes[0] = 1;
    for (int i = 0; i < 8; ++i)
        id.bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
    return id;
}

struct BlobRow {
    RowId id;
    std::string blob;
};
BOOST_DESCRIBE_STRUCT(BlobRow, (), (id, blob))

struct InfoRow {
    RowId id;
    std::int64_t captureTime = 0;
    float rating = 0;
    std::uint32_t flags = 0;
    std::string keywords;
    std::string label;
    std::vector<RowId> ingredients;
};
BOOST_DESCRIBE_STRUCT(InfoRow, (), (id, captureTime, rating, flags, keywords, label, ingredients))

using BlobStore = ColumnStore<BlobRow>;
using InfoStore = ColumnStore<InfoRow>;

} // namespace quillo::test
