#pragma once
// An IP address with a port, as text forms "a.b.c.d:port" and "[v6]:port".
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillo {

struct SocketAddress {
    std::string ip; // "" when unset
    std::uint16_t port = 0;

    bool empty() const { return ip.empty(); }
    // "" when unset.
    std::string toString() const;
    friend auto operator<=>(const SocketAddress&, const SocketAddress&) = default;
};

// Reads the text form; "" gives the unset address. Throws "Invalid socket
// address: " and the text when it is not one.
SocketAddress parseSocketAddress(std::string_view text);

} // namespace quillo
