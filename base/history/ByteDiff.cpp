#include "base/history/ByteDiff.h"

#include <algorithm>

namespace quillo {
namespace {

// Holds back the last record so that it can absorb the next close one.
class DifferenceMerger {
public:
    explicit DifferenceMerger(std::string_view oldData) : m_old(oldData) {}

    void add(std::uint64_t offset, std::uint64_t deletions, std::string_view inserted)
    {
        if (m_holding) {
            const std::uint64_t heldEnd = m_held.offset + m_held.deletions;
            if (offset - heldEnd < byteDiffMergeDistance) {
                m_held.inserted.append(m_old.substr(heldEnd, offset - heldEnd));
                m_held.inserted.append(inserted);
                m_held.deletions = offset + deletions - m_held.offset;
                return;
            }
            m_result.push_back(std::move(m_held));
        }
        m_held = ByteDifference{offset, deletions, std::string(inserted)};
        m_holding = true;
    }

    std::vector<ByteDifference> finish()
    {
        if (m_holding && (m_held.deletions > 0 || !m_held.inserted.empty()))
            m_result.push_back(std::move(m_held));
        m_holding = false;
        return std::move(m_result);
    }

private:
    std::string_view m_old;
    // A plain member rather than std::optional: GCC 12 reports a false
    // "may be used uninitialized" for an optional holding a string.
    ByteDifference m_held;
    bool m_holding = false;
    std::vector<ByteDifference> m_result;
};

} // namespace

std::vector<ByteDifference> computeByteDifferences(std::string_view a, std::string_view b)
{
    DifferenceMerger merger(a);
    std::uint64_t p = 0;
    std::uint64_t q = 0;
    if (!a.empty() && !b.empty()) {
        while (p < a.size() && q < b.size()) {
            if (a[p] == b[q]) {
                ++p;
                ++q;
                continue;
            }
            // The nearest point where both run in step again: s bytes further in
            // total, preferring more bytes removed from the old data.
            const std::uint64_t window = std::min({a.size() - p, b.size() - q, byteDiffWindow});
            std::uint64_t deleted = window;
            std::uint64_t inserted = window;
            bool found = false;
            for (std::uint64_t s = 1; s < window && !found; ++s) {
                for (std::uint64_t d = s + 1; d-- > 0;) {
                    if (a[p + d] == b[q + s - d]) {
                        deleted = d;
                        inserted = s - d;
                        found = true;
                        break;
                    }
                }
            }
            merger.add(p, deleted, b.substr(q, inserted));
            p += deleted;
            q += inserted;
        }
    }
    if (q < b.size())
        merger.add(p, 0, b.substr(q));
    else if (p < a.size())
        merger.add(p, a.size() - p, {});
    return merger.finish();
}

} // namespace quillo
