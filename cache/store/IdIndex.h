#pragma once
// The row of every id of a store. Most ids sit in one sorted array, found
// through a directory on the bits that follow the prefix all of them
// share, so a look-up touches a few neighbouring cache lines and ids close
// in order are found close in memory; ids crowding into one bucket cost a
// binary search in it. Ids added since the last merge wait in a small hash
// map under ULID's per-process keyed hash, so ids from peers cannot be made
// to collide; the map is merged into the array once it grows past a
// fraction of it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "filesystem/ULID.h"

namespace quillo {

class IdIndex {
public:
    // Replaces the contents; an id given twice keeps its last row.
    void assign(std::vector<std::pair<ULID, std::uint64_t>> entries);
    void clear();

    std::optional<std::uint64_t> find(const ULID& id) const;
    bool contains(const ULID& id) const { return find(id).has_value(); }
    std::size_t size() const { return m_sortedLive + m_recent.size(); }

    void insertOrAssign(const ULID& id, std::uint64_t row);
    // False when the id was not there.
    bool erase(const ULID& id);

    // Every id, in id order.
    std::vector<ULID> ids() const;

    // Ids wait unsorted until there are this many, or an eighth of the
    // sorted ones when that is more.
    static constexpr std::size_t minMergeSize = 4096;

private:
    // The id's bytes as one big-endian number: compared like the bytes.
    __extension__ using Key = unsigned __int128;
    static constexpr std::uint64_t removed = ~std::uint64_t(0);

    static Key keyOf(const ULID& id);
    static ULID idOf(const Key& key);
    // The position of the key in the sorted array, or npos.
    std::size_t position(const Key& key) const;
    void merge();
    void index();

    std::vector<Key> m_keys; // sorted
    std::vector<std::uint64_t> m_rows; // "removed" for a removed id
    // Keys of bucket b lie from m_buckets[b] to m_buckets[b + 1]; a key's
    // bucket is the m_bucketBits bits after the m_prefixBits that every
    // key shares with m_keys[0].
    std::vector<std::uint32_t> m_buckets;
    unsigned m_prefixBits = 0;
    unsigned m_bucketBits = 0;
    std::size_t m_sortedLive = 0;
    boost::unordered_flat_map<ULID, std::uint64_t, std::hash<ULID>> m_recent;
};

} // namespace quillo
