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
    for (auto c : {GoodCase{"127.0.0.1:8080", "127.0.0.1", 8080}, GoodCase{"localhost:1", "localhost", 1},
                   GoodCase{"0.0.0.0:65535", "0.0.0.0", 65535}, GoodCase{"[::1]:8080", "::1", 8080},
                   GoodCase{"nas.local:0", "nas.local", 0}}) {
        auto address = BindAddress::parse(c.text);
        EXPECT_EQ(address.host, c.host) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
    }
}

TEST(BindAddress, RejectsMalformedText)
{
    for (const char* text : {"", "localhost", ":8080", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:80x",
                             "127.0.0.1:-1", "host name:80", "[]:80", "[zz]:80", "a/b:80"})
        EXPECT_THROW(BindAddress::parse(text), std::runtime_error) << text;
}

} // namespace
} // namespace quillo
