#pragma once
// Addresses of devices that discovery does not find by itself, as the user
// entered them, in the order added, kept in "manual-device-addresses.json"
// (none for a transient server). Loop thread only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/net/SocketAddress.h"

namespace quillo::sync {

struct ManualDeviceAddress {
    std::string host;             // as entered
    std::uint16_t port = 0;       // as entered; only 0 is accepted
    SocketAddress address;        // "host" resolved when added, port 0; not stored
    bool operator==(const ManualDeviceAddress&) const = default;
};

// The file's text: a tab-indented array of {"host", "port"} in list order.
std::string manualAddressesToJson(const std::vector<ManualDeviceAddress>& entries);
// Reads the file's text leniently (other keys skipped); "host" and "port"
// are both required. Only "host" and "port" of the results are set.
std::vector<ManualDeviceAddress> manualAddressesFromJson(std::string_view text);

// A host name or numeric address of any family, looked up on a worker
// thread; the result has port 0. Throws when it does not resolve.
SocketAddress resolveHost(const std::string& host);

class ManualDeviceAddresses {
public:
    using Resolver = std::function<SocketAddress(const std::string& host)>;

    // "file" empty: nothing is ever read or written.
    explicit ManualDeviceAddresses(std::filesystem::path file, Resolver resolve = resolveHost);

    const std::vector<ManualDeviceAddress>& entries() const { return m_entries; }
    const std::filesystem::path& file() const { return m_file; }

    // Appends the entry unless one with the same host text and port exists
    // (then none). Throws "Connecting through NAT/firewall is not yet
    // supported." for a port other than 0, and the resolver's failure.
    std::optional<SocketAddress> add(const std::string& host, std::uint16_t port);
    // Removes the first entry with that host text and port; its address, or
    // none when there was no such entry.
    std::optional<SocketAddress> remove(const std::string& host, std::uint16_t port);

    // Writes the file (0600, through a synced temporary sibling); a failure
    // is logged. Never throws.
    void store() const;
    // Adds the file's entries in order, calling "added" for each new one; a
    // failure is logged and ends the loading, keeping the entries added
    // before it. Never throws, never writes.
    void load(const std::function<void(const SocketAddress&)>& added);

private:
    std::filesystem::path m_file;
    Resolver m_resolve;
    std::vector<ManualDeviceAddress> m_entries;
};

} // namespace quillo::sync
