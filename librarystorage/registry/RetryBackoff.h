#pragma once
// Waits that double after each failed try, up to a bound, for a bounded
// number of tries. A value type: one per thing retried.
#include <optional>

#include "core/runtime/Time.h"

namespace quillo::registry {

class RetryBackoff {
public:
    RetryBackoff(Duration first, Duration longest, int maxTries)
        : m_first(first), m_longest(longest), m_maxTries(maxTries)
    {}

    // A try failed: the wait before the next one, or none once the tries are used up.
    std::optional<Duration> failed()
    {
        if (m_failures >= m_maxTries)
            return std::nullopt;
        Duration wait = m_first;
        for (int i = 0; i < m_failures && wait < m_longest; ++i)
            wait *= 2;
        ++m_failures;
        return wait < m_longest ? wait : m_longest;
    }
    void reset() { m_failures = 0; }
    int failures() const { return m_failures; }

private:
    Duration m_first;
    Duration m_longest;
    int m_maxTries;
    int m_failures = 0;
};

} // namespace quillo::registry
