/*
 * Parses the textual addresses into bytes and scans the listeners once, keeping the best so far
 * beside its parsed form so that later comparisons need not parse it again.
 */
#include "librarystorage/sync/ListenAddressChoice.h"

#include <arpa/inet.h>

#include <array>
#include <bit>
#include <cstdint>

namespace quillo::sync {

namespace {

struct RawAddress {
    int family = AF_UNSPEC;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t length = 0;
};

// Text that parses as neither family leaves AF_UNSPEC and length 0.
RawAddress rawAddress(const SocketAddress& address)
{
    RawAddress raw;
    if (::inet_pton(AF_INET, address.ip.c_str(), raw.bytes.data()) == 1) {
        raw.family = AF_INET;
        raw.length = 4;
    } else if (::inet_pton(AF_INET6, address.ip.c_str(), raw.bytes.data()) == 1) {
        raw.family = AF_INET6;
        raw.length = 16;
    }
    return raw;
}

int prefixLength(const RawAddress& a, const RawAddress& b)
{
    int bits = 0;
    for (std::size_t i = 0; i < a.length; ++i) {
        const std::uint8_t difference = a.bytes[i] ^ b.bytes[i];
        if (difference != 0)
            return bits + std::countl_zero(difference);
        bits += 8;
    }
    return bits;
}

bool isBetterMatch(const RawAddress& client, const RawAddress& candidate, const RawAddress& current)
{
    if (candidate.family != client.family)
        return false;
    if (current.family != client.family)
        return true;
    // Reached with AF_UNSPEC when client, candidate and current are all unparsed; there are no
    // bits to compare, so nothing is chosen.
    if (client.family != AF_INET && client.family != AF_INET6)
        return false;
    // Strictly greater, so on a tie the address listed earlier stays.
    return prefixLength(client, candidate) > prefixLength(client, current);
}

} // namespace

SocketAddress chooseListenAddress(const SocketAddress& client, const std::vector<SocketAddress>& listening)
{
    const SocketAddress unbound{"0.0.0.0", 0};
    const RawAddress clientRaw = rawAddress(client);
    SocketAddress result;
    RawAddress resultRaw;
    for (const SocketAddress& address : listening) {
        if (address == unbound)
            return address;
        const RawAddress candidate = rawAddress(address);
        if (isBetterMatch(clientRaw, candidate, resultRaw)) {
            result = address;
            resultRaw = candidate;
        }
    }
    return result;
}

} // namespace quillo::sync
