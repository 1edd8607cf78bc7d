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

// What callers are counted by: an IPv4 address as it is (also one mapped
// into IPv6), an IPv6 address by its /64 network ("2001:db8:1:2::/64"),
// since one host may take any address of its network. Text that is no
// address is its own group.
std::string addressGroup(const std::string& ip);

} // namespace quillo
