#include "cache/store/IdIndex.h"

#include <algorithm>
#include <cstring>

#include <boost/endian/conversion.hpp>

namespace quillo {
namespace {

constexpr std::size_t npos = ~std::size_t(0);

} // namespace

IdIndex::Key IdIndex::keyOf(const ULID& id)
{
    Key key;
    std::memcpy(&key.high, id.data.data(), 8);
    std::memcpy(&key.low, id.data.data() + 8, 8);
    key.high = boost::endian::big_to_native(key.high);
    key.low = boost::endian::big_to_native(key.low);
    return key;
}

ULID IdIndex::idOf(const Key& key)
{
    ULID id;
    const std::uint64_t high = boost::endian::native_to_big(key.high);
    const std::uint64_t low = boost::endian::native_to_big(key.low);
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
    sample();
}

void IdIndex::clear()
{
    m_keys = {};
    m_rows = {};
    m_samples = {};
    m_sortedLive = 0;
    m_recent = {};
}

void IdIndex::sample()
{
    m_samples.clear();
    m_samples.reserve(m_keys.size() / sampleStep + 1);
    for (std::size_t i = 0; i < m_keys.size(); i += sampleStep)
        m_samples.push_back(m_keys[i]);
}

std::size_t IdIndex::position(const Key& key) const
{
    // The block whose first key is the last one not above the key.
    auto sample = std::upper_bound(m_samples.begin(), m_samples.end(), key);
    if (sample == m_samples.begin())
        return npos;
    const std::size_t first = static_cast<std::size_t>(sample - m_samples.begin() - 1) * sampleStep;
    const std::size_t last = std::min(first + sampleStep, m_keys.size());
    auto found = std::lower_bound(
        m_keys.begin() + static_cast<std::ptrdiff_t>(first), m_keys.begin() + static_cast<std::ptrdiff_t>(last), key);
    if (found == m_keys.begin() + static_cast<std::ptrdiff_t>(last) || !(*found == key))
        return npos;
    return static_cast<std::size_t>(found - m_keys.begin());
}

std::optional<std::uint64_t> IdIndex::find(const ULID& id) const
{
    const std::size_t at = position(keyOf(id));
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
        if (m_rows[at] == removed)
            ++m_sortedLive;
        m_rows[at] = row;
        return;
    }
    m_recent.insert_or_assign(id, row);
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
    m_rows[at] = removed;
    --m_sortedLive;
    // Removed ids are dropped once they are half of the array.
    const std::size_t gone = m_keys.size() - m_sortedLive;
    if (gone >= minMergeSize && gone >= m_keys.size() / 2)
        merge();
    return true;
}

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
    sample();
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
    std::sort(result.begin() + sorted, result.end());
    std::inplace_merge(result.begin(), result.begin() + sorted, result.end());
    return result;
}

} // namespace quillo
