#pragma once
// An IPv4 or IPv6 address (by its text) with a port, as the socket calls
// take it, for the tests' bare clients.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace quillo::test {

// Whether an address is written as IPv6.
inline bool isIPv6(const std::string& address) { return address.find(':') != std::string::npos; }

struct SockaddrOf {
    sockaddr_storage storage{};
    socklen_t length = 0;

    SockaddrOf(const std::string& address, int port)
    {
        if (isIPv6(address)) {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
            v6.sin6_family = AF_INET6;
            v6.sin6_port = htons(static_cast<std::uint16_t>(port));
            ::inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr);
            length = sizeof v6;
        } else {
            auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
            v4.sin_family = AF_INET;
            v4.sin_port = htons(static_cast<std::uint16_t>(port));
            ::inet_pton(AF_INET, address.c_str(), &v4.sin_addr);
            length = sizeof v4;
        }
    }
    int family() const { return storage.ss_family; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

} // namespace quillo::test
