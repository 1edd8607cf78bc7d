#pragma once
// Builds an edit script run by run. A run joins the last one when both are
// of one kind and both carry items, or both carry counts. Items of joined
// runs gather in one growing buffer that becomes the run once another kind
// follows, so building copies each item at most twice however many runs
// are joined.
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "librarybase/revision/Change.h"

namespace quillo {

template <class T>
class ChangeListBuilder {
public:
    // Throws "List change runs add up to more than the largest count." when
    // two joined counts do.
    void add(const Change<T>& change)
    {
        if (!m_runs.empty() && m_runs.back().kind() == change.kind()) {
            Change<T>& last = m_runs.back();
            if (last.hasItems() && change.hasItems()) {
                if (!m_joining) {
                    m_joined.assign(last.items().begin(), last.items().end());
                    m_joining = true;
                }
                m_joined.insert(m_joined.end(), change.items().begin(), change.items().end());
                return;
            }
            if (!last.hasItems() && !change.hasItems() && last.length() > 0 && change.length() > 0) {
                std::int64_t sum = 0;
                if (__builtin_add_overflow(last.length(), change.length(), &sum))
                    throw std::runtime_error("List change runs add up to more than the largest count.");
                last = Change<T>::withLength(change.kind(), sum);
                return;
            }
        }
        closeJoin();
        m_runs.push_back(change);
    }

    ChangeList<T> take() &&
    {
        closeJoin();
        return std::move(m_runs);
    }

private:
    void closeJoin()
    {
        if (!m_joining)
            return;
        m_runs.back() = Change<T>::withItems(m_runs.back().kind(), std::move(m_joined));
        m_joined = {};
        m_joining = false;
    }

    ChangeList<T> m_runs;
    // The items of the last run while later runs join it.
    std::vector<T> m_joined;
    bool m_joining = false;
};

} // namespace quillo
