/*
 * Runs chooseListenAddress over a table of clients and listeners and compares the address it
 * picks. An empty expected address means that no listener fits.
 */
#include "librarystorage/sync/ListenAddressChoice.h"

#include <gtest/gtest.h>

namespace quillo::sync {
namespace {

struct ListenCase {
    const char* name;
    SocketAddress client;
    std::vector<SocketAddress> listening;
    SocketAddress expected;
};

TEST(ListenAddressChoiceTest, ChoosesByFamilyThenLongestCommonPrefix)
{
    const std::vector<ListenCase> cases = {
        {"no listener yet", {"192.168.1.20", 5000}, {}, {}},
        {"IPv4 client, wildcard listener", {"192.168.1.20", 5000}, {{"0.0.0.0", 41000}}, {"0.0.0.0", 41000}},
        {"IPv6 client, wildcard listener", {"fe80::1", 5000}, {{"0.0.0.0", 41000}}, {}},
        {"an unbound wildcard wins at once", {"10.0.0.5", 1}, {{"10.0.0.1", 80}, {"0.0.0.0", 0}}, {"0.0.0.0", 0}},
        {"longer prefix wins", {"10.1.2.3", 1}, {{"192.168.0.1", 443}, {"10.1.9.9", 444}, {"10.200.0.1", 445}},
         {"10.1.9.9", 444}},
        {"the first of equal prefixes stays", {"10.1.2.3", 1}, {{"10.1.2.200", 443}, {"10.1.2.201", 444}},
         {"10.1.2.200", 443}},
        {"other family skipped", {"::1", 1}, {{"127.0.0.1", 443}, {"::1", 444}}, {"::1", 444}},
        {"IPv6 prefix", {"2001:db8::5", 1}, {{"2001:db9::1", 443}, {"2001:db8::1", 444}}, {"2001:db8::1", 444}},
        {"unreadable client gets nothing", {"", 0}, {{"10.0.0.1", 443}}, {}},
    };
    for (const ListenCase& c : cases)
        EXPECT_EQ(chooseListenAddress(c.client, c.listening), c.expected) << c.name;
}

} // namespace
} // namespace quillo::sync
