#pragma once
// The network interfaces that are up, one entry per address.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/net/SocketAddress.h"

namespace quillo {

struct NetworkInterfaceInfo {
    std::uint32_t index = 0;
    std::string name;
    std::string description;
    bool supportsMulticast = false;
    SocketAddress address;
    SocketAddress netmask;
    SocketAddress broadcastAddress; // unset without IFF_BROADCAST

    friend bool operator==(const NetworkInterfaceInfo&, const NetworkInterfaceInfo&) = default;
};

// Throws when the list cannot be read.
std::vector<NetworkInterfaceInfo> listNetworkInterfaces();

} // namespace quillo

template <>
struct std::hash<quillo::NetworkInterfaceInfo> {
    std::size_t operator()(const quillo::NetworkInterfaceInfo& info) const noexcept;
};
