/*
 * Keeps one back-off per device and allows one timed retry at a time: failed sets the pending
 * flag, retrying clears it.
 */
#include "librarystorage/registry/OwedNotices.h"

namespace quillo::registry {

std::optional<Duration> OwedNotices::failed(const HostID& device)
{
    // try_emplace leaves an existing entry alone, so repeated failures continue the same back-off
    // instead of starting again.
    Owed& owed = m_owed.try_emplace(device, Owed{backoff()}).first->second;
    if (owed.retryPending)
        return std::nullopt;
    std::optional<Duration> wait = owed.backoff.failed();
    owed.retryPending = wait.has_value();
    return wait;
}

void OwedNotices::retrying(const HostID& device)
{
    auto found = m_owed.find(device);
    if (found != m_owed.end())
        found->second.retryPending = false;
}

bool OwedNotices::retryPending(const HostID& device) const
{
    auto found = m_owed.find(device);
    return found != m_owed.end() && found->second.retryPending;
}

} // namespace quillo::registry
