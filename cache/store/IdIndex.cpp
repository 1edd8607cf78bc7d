/*
 * Maps ids to rows through a sorted array with a bucket directory, plus a hash map for late
 * additions. Look-ups try the array first and the map second. An id lives in only one of the two,
 * because insertOrAssign uses the map just for ids the array does not hold, not even as removed.
 * Erasing from the array only marks the row; merge() drops the marked ids, takes in the map and
 * rebuilds the directory. Whatever changes m_keys must call index() afterwards, or the bucket
 * bounds no longer fit.
 */
#include "cache/store/IdIndex.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <boost/endian/conversion.hpp>

namespace quillo {
namespace {

constexpr std::size_t npos = ~std::size_t(0);

} // namespace

IdIndex::Key IdIndex::keyOf(const ULID& id)
{
    // The first eight bytes become the upper half, so an id whose bytes are all zero but for a
    // final 1 gives the key 1.
    std::uint64_t high;
    std::uint64_t low;
    std::memcpy(&high, id.data.data(), 8);
    std::memcpy(&low, id.data.data() + 8, 8);
    return Key(boost::endian::big_to_native(high)) << 64 | boost::endian::big_to_native(low);
}

ULID IdIndex::idOf(const Key& key)
{
    ULID id;
    const std::uint64_t high = boost::endian::native_to_big(static_cast<std::uint64_t>(key >> 64));
    const std::uint64_t low = boost::endian::native_to_big(static_cast<std::uint64_t>(key));
    std::memcpy(id.data.data(), &high, 8);
    std::memcpy(id.data.data() + 8, &low, 8);
    return id;
}

void IdIndex::assign(std::vector<std::pair<ULID, std::uint64_t>> entries)
{
    clear();
    std::vector<std::pair<Key, std::uint64_t>> keyed;
    keyed.reserve(entries.size());
    for (const auto& [id, row] : entries)
        keyed.emplace_back(keyOf(id), row);
    entries = {};
    // Stable, so that equal ids stay in the order given and the loop below can tell which came
    // last.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    m_keys.reserve(keyed.size());
    m_rows.reserve(keyed.size());
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        // Of ids given twice the last one counts.
        if (i + 1 < keyed.size() && keyed[i + 1].first == keyed[i].first)
            continue;
        m_keys.push_back(keyed[i].first);
        m_rows.push_back(keyed[i].second);
    }
    m_sortedLive = m_keys.size();
    index();
}

void IdIndex::clear()
{
    m_keys = {};
    m_rows = {};
    m_buckets = {};
    m_prefixBits = 0;
    m_bucketBits = 0;
    m_sortedLive = 0;
    m_recent = {};
}

void IdIndex::index()
{
    m_buckets.clear();
    m_prefixBits = 0;
    m_bucketBits = 0;
    if (m_keys.empty())
        return;
    // The array is sorted, so the leading bits its first and last key share are shared by the keys
    // between them too.
    const Key spread = m_keys.front() ^ m_keys.back();
    const auto high = static_cast<std::uint64_t>(spread >> 64);
    const auto low = static_cast<std::uint64_t>(spread);
    if (spread == 0) {
        m_prefixBits = 0; // one key: one bucket
    } else {
        m_prefixBits = static_cast<unsigned>(high != 0 ? std::countl_zero(high) : 64 + std::countl_zero(low));
        // About four keys a bucket, at most 2^20 buckets.
        const auto wanted = static_cast<unsigned>(std::bit_width(m_keys.size() / 4));
        // 1000 keys want bit_width(250) = 8 bits, which is 256 buckets; fewer than 4 keys want 0
        // bits, one bucket. The last bound keeps the bucket bits within those left after the
        // prefix.
        m_bucketBits = std::min({wanted, 20u, 128 - m_prefixBits});
    }
    const std::size_t buckets = std::size_t(1) << m_bucketBits;
    // One more than there are buckets, so that the end of the last bucket can be read like the
    // others.
    m_buckets.resize(buckets + 1);
    std::size_t at = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        m_buckets[b] = static_cast<std::uint32_t>(at);
        // Shifting left drops the shared prefix and shifting right leaves the bucket number. Zero
        // bucket bits are tested first, since shifting a 128-bit number by 128 is undefined. An
        // empty bucket gets the same start as the next one.
        while (at < m_keys.size()
            && (m_bucketBits == 0
                || static_cast<std::size_t>(Key(m_keys[at] << m_prefixBits) >> (128 - m_bucketBits)) == b))
            ++at;
    }
    m_buckets[buckets] = static_cast<std::uint32_t>(m_keys.size());
}

std::size_t IdIndex::position(const Key& key) const
{
    // With no keys the directory is empty as well, so it must not be read.
    if (m_keys.empty())
        return npos;
    const Key differs = key ^ m_keys.front();
    // Without this test a key with another prefix would be looked up in a bucket chosen from its
    // later bits alone.
    if (m_prefixBits > 0 && (differs >> (128 - m_prefixBits)) != 0)
        return npos; // outside the range of the keys
    const auto bucket = m_bucketBits == 0 ? std::size_t(0)
                                          : static_cast<std::size_t>(Key(key << m_prefixBits) >> (128 - m_bucketBits));
    const Key* first = m_keys.data() + m_buckets[bucket];
    const Key* last = m_keys.data() + m_buckets[bucket + 1];
    // Ids made in one millisecond count up by one: a few guesses by
    // interpolation find them at once. Whatever the ids, the search then
    // ends by halving.
    for (int guess = 0; guess < 3 && last - first > 8; ++guess) {
        if (key < first[0] || key > last[-1])
            return npos;
        const double fraction = double(key - first[0]) / double(last[-1] - first[0]);
        // With the keys 10 to 26 in the bucket, key 14 gives 4 / 16 * 16 = 4, and first[4] is 14.
        const auto offset = static_cast<std::ptrdiff_t>(fraction * double(last - first - 1));
        const Key* probe = first + std::clamp<std::ptrdiff_t>(offset, 0, last - first - 1);
        if (*probe == key)
            return static_cast<std::size_t>(probe - m_keys.data());
        if (*probe < key)
            first = probe + 1;
        else
            last = probe;
    }
    const Key* found = std::lower_bound(first, last, key);
    if (found == last || *found != key)
        return npos;
    return static_cast<std::size_t>(found - m_keys.data());
}

std::optional<std::uint64_t> IdIndex::find(const ULID& id) const
{
    const std::size_t at = position(keyOf(id));
    // A removed id ends the search here, as an id still in the array is never in m_recent.
    if (at != npos)
        return m_rows[at] == removed ? std::nullopt : std::optional<std::uint64_t>(m_rows[at]);
    if (m_recent.empty())
        return std::nullopt;
    auto found = m_recent.find(id);
    if (found == m_recent.end())
        return std::nullopt;
    return found->second;
}

void IdIndex::insertOrAssign(const ULID& id, std::uint64_t row)
{
    const std::size_t at = position(keyOf(id));
    if (at != npos) {
        // A removed id that returns takes its old slot, so it counts as live again. The row must
        // not be the value of `removed`, which would read as absent.
        if (m_rows[at] == removed)
            ++m_sortedLive;
        m_rows[at] = row;
        return;
    }
    m_recent.insert_or_assign(id, row);
    // With 80000 sorted keys the merge waits for 10000 new ids, with 8000 for 4096.
    if (m_recent.size() >= std::max(minMergeSize, m_keys.size() / 8))
        merge();
}

bool IdIndex::erase(const ULID& id)
{
    const std::size_t at = position(keyOf(id));
    if (at == npos)
        return m_recent.erase(id) > 0;
    if (m_rows[at] == removed)
        return false;
    // The key stays, so the order and the bucket bounds hold without a rebuild.
    m_rows[at] = removed;
    --m_sortedLive;
    // Removed ids are dropped once they are half of the array.
    const std::size_t gone = m_keys.size() - m_sortedLive;
    // Of 10000 keys the 5000th removal merges; of 6000 it is the 4096th, as the minimum is then
    // the larger bound.
    if (gone >= minMergeSize && gone >= m_keys.size() / 2)
        merge();
    return true;
}

// A linear merge of two sorted runs: sorted keys 10 and 30 with recent 20 and 40 give 10, 20, 30,
// 40, and if 10 was marked removed, 20, 30, 40. No key occurs in both runs, so none has to be
// resolved.
void IdIndex::merge()
{
    std::vector<std::pair<Key, std::uint64_t>> recent;
    recent.reserve(m_recent.size());
    for (const auto& [id, row] : m_recent)
        recent.emplace_back(keyOf(id), row);
    m_recent = {};
    std::sort(recent.begin(), recent.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<Key> keys;
    std::vector<std::uint64_t> rows;
    keys.reserve(m_sortedLive + recent.size());
    rows.reserve(m_sortedLive + recent.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < m_keys.size(); ++i) {
        if (m_rows[i] == removed)
            continue;
        for (; next < recent.size() && recent[next].first < m_keys[i]; ++next) {
            keys.push_back(recent[next].first);
            rows.push_back(recent[next].second);
        }
        keys.push_back(m_keys[i]);
        rows.push_back(m_rows[i]);
    }
    for (; next < recent.size(); ++next) {
        keys.push_back(recent[next].first);
        rows.push_back(recent[next].second);
    }
    m_keys = std::move(keys);
    m_rows = std::move(rows);
    m_sortedLive = m_keys.size();
    index();
}

std::vector<ULID> IdIndex::ids() const
{
    std::vector<ULID> result;
    result.reserve(size());
    for (std::size_t i = 0; i < m_keys.size(); ++i)
        if (m_rows[i] != removed)
            result.push_back(idOf(m_keys[i]));
    const auto sorted = static_cast<std::ptrdiff_t>(result.size());
    for (const auto& [id, row] : m_recent)
        result.push_back(id);
    // The array's part is already in order; only the ids from the hash map need sorting before the
    // two parts are merged.
    std::sort(result.begin() + sorted, result.end());
    std::inplace_merge(result.begin(), result.begin() + sorted, result.end());
    return result;
}

} // namespace quillo
