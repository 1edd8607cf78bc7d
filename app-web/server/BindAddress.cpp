/*
 * Splits a "host:port" text and checks both halves before a BindAddress is built. The form of the
 * host picks its check: brackets mean IPv6, digits and dots alone mean IPv4, and the rest must
 * pass as a host name.
 */
#include "app-web/server/BindAddress.h"

#include <arpa/inet.h>

#include <charconv>
#include <stdexcept>
#include <string>

namespace quillo {
namespace {

bool onlyDigitsAndDots(std::string_view host)
{
    return host.find_first_not_of("0123456789.") == std::string_view::npos;
}

bool validHostName(std::string_view host)
{
    // An empty host, as in ":8080", ends here and is refused.
    if (host.empty() || host.size() > 253)
        return false;
    for (char c : host) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

// The same forms the listener will accept: dotted decimal without leading
// zeros for IPv4, the usual notations for IPv6.
bool validAddress(int family, std::string_view host)
{
    unsigned char buffer[16];
    return inet_pton(family, std::string(host).c_str(), buffer) == 1;
}

} // namespace

BindAddress BindAddress::parse(std::string_view text)
{
    // The last colon counts: "[::1]:8080" gives "[::1]" and "8080". Without brackets, "::1:8080"
    // gives the host "::1", whose colons validHostName refuses.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos)
        throw std::runtime_error("The address has no port; expected host:port");
    std::string_view host = text.substr(0, colon);
    std::string_view portText = text.substr(colon + 1);

    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        if (!validAddress(AF_INET6, host))
            throw std::runtime_error("The host is not a valid IPv6 address");
    } else if (!host.empty() && onlyDigitsAndDots(host)) {
        if (!validAddress(AF_INET, host))
            throw std::runtime_error("The host is not a valid IPv4 address");
    } else if (!validHostName(host)) {
        throw std::runtime_error("The host is missing or not a valid name or address");
    }

    unsigned port = 0;
    auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // from_chars stops at the first character that is no digit, so "80x" is caught by end alone; a
    // number too large for unsigned sets error.
    if (portText.empty() || error != std::errc() || end != portText.data() + portText.size() || port < 1 ||
        port > 65535)
        throw std::runtime_error("The port must be a number from 1 to 65535");

    return BindAddress{std::string(host), static_cast<std::uint16_t>(port)};
}

} // namespace quillo
