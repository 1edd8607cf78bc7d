#pragma once
// The devices that a notice of a new HEAD did not reach: a call that failed
// (the device moved, restarted or is gone) or a device that did not take
// notices when the HEAD changed. Each is sent again after a back-off and
// whenever the device list changes, until a notice gets through. Loop
// thread only.
#include <map>
#include <optional>

#include "librarybase/pairing/DeviceRecords.h"
#include "librarystorage/registry/RetryBackoff.h"

namespace quillo::registry {

class OwedNotices {
public:
    static constexpr Duration firstWait = std::chrono::seconds(1);
    static constexpr Duration longestWait = std::chrono::seconds(10);
    static constexpr int maxTimedTries = 12;

    // The device was not told: it is owed a notice, with no timed retry.
    void owe(const HostID& device) { m_owed.try_emplace(device, Owed{backoff()}); }
    // A notice to the device failed: the wait before a timed retry, or none
    // while one is pending or once the timed tries are used up (it stays owed).
    std::optional<Duration> failed(const HostID& device);
    // The timed retry of the device is running now.
    void retrying(const HostID& device);
    void delivered(const HostID& device) { m_owed.erase(device); }
    bool owes(const HostID& device) const { return m_owed.contains(device); }
    bool retryPending(const HostID& device) const;
    bool empty() const { return m_owed.empty(); }

private:
    struct Owed {
        RetryBackoff backoff;
        bool retryPending = false;
    };
    static RetryBackoff backoff() { return RetryBackoff(firstWait, longestWait, maxTimedTries); }

    std::map<HostID, Owed> m_owed;
};

} // namespace quillo::registry
