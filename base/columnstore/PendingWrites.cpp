/*
 * Holds unwritten bytes in a map from file position to buffer. Writes keep the ranges disjoint,
 * and overlay() lays them over bytes the caller already has, so a read sees the newest data. A
 * buffer taken from the map can come back as the spare for a later tail write, which saves an
 * allocation. Each change to the ranges also adjusts m_bytes, on which cost() depends.
 */
#include "base/columnstore/PendingWrites.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace quillo::columnstore {

void PendingWrites::write(
    std::uint64_t position, const char* bytes, std::size_t count, bool tail, std::size_t tailReserve)
{
    if (count == 0)
        return;
    const std::uint64_t end = position + count;
    // The first range that overlaps [position, end) or ends where it starts.
    auto first = m_ranges.upper_bound(position);
    if (first != m_ranges.begin()) {
        auto before = std::prev(first);
        // With >= a range that merely touches the write counts too: 50 bytes at 100 are extended
        // by a write at 150, which keeps consecutive appends in one buffer.
        if (before->first + before->second.size() >= position)
            first = before;
    }
    // Ranges after the write merge only when they overlap it: joining a
    // large range that merely follows would copy all of it.
    auto last = first;
    while (last != m_ranges.end() && last->first < end)
        ++last;

    if (first == last) {
        std::string data;
        if (tail) {
            data = std::move(m_spare);
            data.clear();
            if (data.capacity() < tailReserve)
                data.reserve(tailReserve);
        }
        data.append(bytes, count);
        m_ranges.emplace(position, std::move(data));
        m_bytes += count;
        return;
    }
    // One range, starting at or before the write: extended in place.
    if (std::next(first) == last && first->first <= position) {
        std::string& data = first->second;
        const auto offset = static_cast<std::size_t>(position - first->first);
        // For 50 bytes at 100 and a write of 20 at 140, offset is 40 and inside is 10: ten bytes
        // are overwritten, ten appended, and m_bytes grows by ten. The append cannot run into the
        // next range, which starts at or after end.
        const std::size_t inside = std::min(count, data.size() - offset);
        std::memcpy(data.data() + offset, bytes, inside);
        if (inside < count) {
            data.append(bytes + inside, count - inside);
            m_bytes += count - inside;
        }
        return;
    }
    const std::uint64_t start = std::min(position, first->first);
    std::uint64_t stop = end;
    for (auto it = first; it != last; ++it)
        stop = std::max<std::uint64_t>(stop, it->first + it->second.size());
    // Ranges 100-110 and 120-130 with a write over 105-125 become one of 30 bytes. The write
    // covers every gap between them, so no filler zero remains.
    std::string merged(static_cast<std::size_t>(stop - start), '\0');
    for (auto it = first; it != last; ++it) {
        std::memcpy(merged.data() + (it->first - start), it->second.data(), it->second.size());
        m_bytes -= it->second.size();
    }
    // Copied after the old ranges so that the newest bytes win.
    std::memcpy(merged.data() + (position - start), bytes, count);
    m_ranges.erase(first, last);
    m_bytes += merged.size();
    m_ranges.emplace(start, std::move(merged));
}

std::string PendingWrites::takeLargestBuffer()
{
    auto largest = m_ranges.end();
    // Compares capacity, not size, since the allocation is what gets reused.
    for (auto it = m_ranges.begin(); it != m_ranges.end(); ++it)
        if (largest == m_ranges.end() || it->second.capacity() > largest->second.capacity())
            largest = it;
    if (largest == m_ranges.end())
        return {};
    std::string buffer = std::move(largest->second);
    // The range's bytes are given up here, and their count must be taken off before the buffer is
    // cleared.
    m_bytes -= buffer.size();
    m_ranges.erase(largest);
    buffer.clear();
    return buffer;
}

void PendingWrites::setSpare(std::string buffer)
{
    if (buffer.capacity() > m_spare.capacity())
        m_spare = std::move(buffer);
}

void PendingWrites::overlay(std::uint64_t position, char* destination, std::size_t count) const
{
    const std::uint64_t end = position + count;
    auto it = m_ranges.upper_bound(position);
    // Since ranges are disjoint, only the one just before can start earlier and still reach into
    // the request.
    if (it != m_ranges.begin())
        --it;
    for (; it != m_ranges.end() && it->first < end; ++it) {
        std::uint64_t from = std::max(it->first, position);
        std::uint64_t to = std::min<std::uint64_t>(it->first + it->second.size(), end);
        // That earlier range may end before position, which leaves nothing to copy. For 50 bytes
        // at 100 and a request for 40 at 130, the last 20 land at the start of destination.
        if (from < to)
            std::memcpy(destination + (from - position), it->second.data() + (from - it->first),
                        static_cast<std::size_t>(to - from));
    }
}

} // namespace quillo::columnstore
