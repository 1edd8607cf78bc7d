#include "app-web/server/BindAddress.h"

#include <charconv>
#include <stdexcept>

namespace quillo {
namespace {

bool validHostName(std::string_view host)
{
    if (host.empty() || host.size() > 253)
        return false;
    for (char c : host) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

bool validIPv6(std::string_view host)
{
    if (host.empty())
        return false;
    for (char c : host) {
        bool ok = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' || c == '.';
        if (!ok)
            return false;
    }
    return host.find(':') != std::string_view::npos;
}

} // namespace

BindAddress BindAddress::parse(std::string_view text)
{
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos)
        throw std::runtime_error("The address has no port; expected host:port");
    std::string_view host = text.substr(0, colon);
    std::string_view portText = text.substr(colon + 1);

    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        if (!validIPv6(host))
            throw std::runtime_error("The host is not a valid IPv6 address");
    } else if (!validHostName(host)) {
        throw std::runtime_error("The host is missing or not a valid name or address");
    }

    unsigned port = 0;
    auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (portText.empty() || error != std::errc() || end != portText.data() + portText.size() ||
        port > 65535)
        throw std::runtime_error("The port must be a number from 0 to 65535");

    return BindAddress{std::string(host), static_cast<std::uint16_t>(port)};
}

} // namespace quillo
