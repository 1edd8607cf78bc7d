#pragma once
// Which addresses heard for paired devices are tried. Beacons are not
// authenticated: an address heard for a paired device is only a candidate
// until a connection to it passes the device's key pin, and the device stays
// listed at its last pinned address meanwhile. Candidates that fail are tried
// again after a back-off of their own (a real move of the device is tried at
// once even while a forged address backs off), and one device is tried at
// most once per interval. A repeated failure is logged once, then by its
// count. Loop thread only.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/runtime/Time.h"
#include "librarybase/pairing/DeviceRecords.h"
#include "librarystorage/registry/RetryBackoff.h"

namespace quillo::sync {

class PinnedAddresses {
public:
    static constexpr Duration firstWait = std::chrono::seconds(2);
    static constexpr Duration longestWait = std::chrono::minutes(5);
    // Between two tries of one device, whatever their addresses.
    static constexpr Duration deviceInterval = std::chrono::seconds(1);
    // Failing candidates remembered per device; the oldest goes first.
    static constexpr std::size_t keptCandidates = 8;

    // Whether the address heard for the device is to be tried now; true
    // marks the try as started.
    bool startTry(const HostID& device, const std::string& heard, MonoTime now);
    // The try ended: the address passed the pin (its record is forgotten),
    // or failed. For a failure: the text to log, none while the failure
    // repeats (every tenfold count is logged with the count).
    void passed(const HostID& device, const std::string& address);
    std::optional<std::string> failed(
        const HostID& device, const std::string& address, const std::string& error, MonoTime now);
    // The try was given up without an outcome (shutdown).
    void abandon(const HostID& device);
    bool trying(const HostID& device) const;
    // The failures of that address so far.
    std::uint64_t failures(const HostID& device, const std::string& address) const;

private:
    struct Candidate {
        registry::RetryBackoff backoff{firstWait, longestWait, 1 << 30};
        MonoTime due{};
        MonoTime lastFailure{};
        std::uint64_t failures = 0;
        std::string lastError;
    };
    struct Device {
        bool trying = false;
        MonoTime lastTry{};
        bool tried = false;
        std::map<std::string, Candidate> candidates;
    };

    std::map<HostID, Device> m_devices;
};

} // namespace quillo::sync
