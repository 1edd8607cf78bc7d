#pragma once
// Bytes written to a file but not yet handed to it: disjoint ranges sorted
// by position, merged as they are written, the newest bytes winning.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace quillo::columnstore {

class PendingWrites {
public:
    // A write that starts a new range at the end of the file ("tail") takes
    // the spare buffer, or reserves tailReserve bytes, so that the appends
    // after it grow it without copying.
    void write(
        std::uint64_t position, const char* bytes, std::size_t count, bool tail = false, std::size_t tailReserve = 0);
    // Copies the pending bytes that fall into the range over the destination.
    void overlay(std::uint64_t position, char* destination, std::size_t count) const;

    bool empty() const { return m_ranges.empty(); }
    // Memory held, counting a fixed overhead per range.
    std::size_t cost() const { return m_bytes + m_ranges.size() * 64; }
    void clear()
    {
        m_ranges.clear();
        m_bytes = 0;
    }
    const std::map<std::uint64_t, std::string>& ranges() const { return m_ranges; }
    // The largest range's buffer, emptied, for reuse as a spare.
    std::string takeLargestBuffer();
    void setSpare(std::string buffer);
    std::string takeSpare() { return std::move(m_spare); }

private:
    std::map<std::uint64_t, std::string> m_ranges;
    std::size_t m_bytes = 0;
    std::string m_spare;
};

} // namespace quillo::columnstore
