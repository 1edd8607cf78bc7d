/*
 * Feeds tables of address texts to BindAddress::parse and checks what comes back. One test expects
 * the host and port as separate values, the other a std::runtime_error whose message names the
 * first part found wrong. Each check carries the input text, since a whole table runs inside one
 * test.
 */
#include <gtest/gtest.h>

#include "app-web/server/BindAddress.h"

namespace quillo {
namespace {

struct GoodCase {
    const char* text;
    const char* host;
    std::uint16_t port;
};

TEST(BindAddress, ParsesHostAndPort)
{
    // Ports 1 and 65535 are the ends of the accepted range. Brackets only set an IPv6 host apart
    // from the port, so "[::1]:8080" gives the host "::1".
    for (auto c : {GoodCase{"127.0.0.1:8080", "127.0.0.1", 8080}, GoodCase{"localhost:1", "localhost", 1},
                   GoodCase{"0.0.0.0:65535", "0.0.0.0", 65535}, GoodCase{"255.255.255.255:80", "255.255.255.255", 80},
                   GoodCase{"[::1]:8080", "::1", 8080}, GoodCase{"[::]:80", "::", 80},
                   GoodCase{"[fe80::1:2]:80", "fe80::1:2", 80}, GoodCase{"[::ffff:10.0.0.1]:80", "::ffff:10.0.0.1", 80},
                   GoodCase{"nas.local:443", "nas.local", 443}, GoodCase{"nas-2:80", "nas-2", 80}}) {
        auto address = BindAddress::parse(c.text);
        EXPECT_EQ(address.host, c.host) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
    }
}

struct BadCase {
    const char* text;
    const char* message;
};

TEST(BindAddress, RejectsMalformedTextWithAPlainMessage)
{
    constexpr const char* noPort = "The address has no port; expected host:port";
    constexpr const char* badHost = "The host is missing or not a valid name or address";
    constexpr const char* badIPv4 = "The host is not a valid IPv4 address";
    constexpr const char* badIPv6 = "The host is not a valid IPv6 address";
    constexpr const char* badPort = "The port must be a number from 1 to 65535";
    for (auto c : {BadCase{"", noPort}, BadCase{"localhost", noPort}, BadCase{":8080", badHost},
                   BadCase{"host name:80", badHost}, BadCase{"a/b:80", badHost}, BadCase{"::1:80", badHost},
                   BadCase{"999.999.1.1:80", badIPv4}, BadCase{"256.0.0.1:80", badIPv4},
                   BadCase{"1.2.3:80", badIPv4}, BadCase{"1.2.3.4.5:80", badIPv4}, BadCase{"1..2.3:80", badIPv4},
                   BadCase{"01.2.3.4:80", badIPv4}, BadCase{"8080:80", badIPv4}, BadCase{"[]:80", badIPv6},
                   BadCase{"[zz]:80", badIPv6}, BadCase{"[1:2]:80", badIPv6}, BadCase{"[:::]:80", badIPv6},
                   BadCase{"[127.0.0.1]:80", badIPv6}, BadCase{"127.0.0.1:", badPort},
                   BadCase{"127.0.0.1:0", badPort}, BadCase{"127.0.0.1:65536", badPort},
                   BadCase{"127.0.0.1:80x", badPort}, BadCase{"127.0.0.1:-1", badPort},
                   BadCase{"[::1]:99999", badPort}}) {
        try {
            BindAddress::parse(c.text);
            // Reached only when parse did not throw; the failure is non-fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message) << c.text;
        }
    }
}

} // namespace
} // namespace quillo
