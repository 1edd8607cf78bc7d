/*
 * Converts between socket addresses and their text, and reduces an IP address to the group its
 * callers are counted in. Parsing stores the address as Boost.Asio prints it, so different
 * spellings of one IPv6 address compare equal.
 */
#include "base/net/SocketAddress.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include <boost/asio/ip/address.hpp>

namespace quillo {

std::string SocketAddress::toString() const
{
    if (ip.empty())
        return {};
    if (ip.find(':') != std::string::npos)
        return "[" + ip + "]:" + std::to_string(port);
    return ip + ":" + std::to_string(port);
}

SocketAddress parseSocketAddress(std::string_view text)
{
    if (text.empty())
        return {};
    auto fail = [&]() -> SocketAddress { throw std::runtime_error("Invalid socket address: " + std::string(text)); };
    std::string_view host;
    std::string_view port;
    if (text.front() == '[') {
        // For "[::1]:80" the "]:" is at 4, so the host is the 3 characters from 1 and the port
        // starts at 6.
        auto close = text.find("]:");
        if (close == std::string_view::npos)
            return fail();
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        auto colon = text.rfind(':');
        if (colon == std::string_view::npos)
            return fail();
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        // An IPv6 address without brackets, such as "::1:80", is refused, as its last group could
        // not be told from a port.
        if (host.find(':') != std::string_view::npos)
            return fail();
    }
    unsigned value = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The end check refuses "80x". A number too large for unsigned sets the error, while 70000 is
    // read and fails the range.
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || value > 65535)
        return fail();
    boost::system::error_code code;
    auto address = boost::asio::ip::make_address(std::string(host), code);
    if (code || (text.front() == '[') != address.is_v6())
        return fail();
    return SocketAddress{address.to_string(), static_cast<std::uint16_t>(value)};
}

std::string addressGroup(const std::string& ip)
{
    boost::system::error_code code;
    const auto address = boost::asio::ip::make_address(ip, code);
    if (code || address.is_v4())
        return ip;
    const auto v6 = address.to_v6();
    // Comes before the masking, which would put every mapped IPv4 address into the one group
    // "::/64".
    if (v6.is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    auto bytes = v6.to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

} // namespace quillo
