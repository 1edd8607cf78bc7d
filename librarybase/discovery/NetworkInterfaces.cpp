#include "librarybase/discovery/NetworkInterfaces.h"

#include <cerrno>
#include <system_error>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace quillo {

namespace {

SocketAddress addressOf(const sockaddr* address)
{
    if (!address)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
        return SocketAddress{text, 0};
    }
    if (address->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
        return SocketAddress{text, 0};
    }
    return {};
}

} // namespace

std::vector<NetworkInterfaceInfo> listNetworkInterfaces()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        throw std::system_error(errno, std::generic_category(), "Failed to list the network interfaces");
    std::vector<NetworkInterfaceInfo> interfaces;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP))
            continue;
        int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        NetworkInterfaceInfo info;
        info.index = if_nametoindex(entry->ifa_name);
        info.name = entry->ifa_name;
        info.description = entry->ifa_name;
        info.supportsMulticast = (entry->ifa_flags & IFF_MULTICAST) != 0;
        info.address = addressOf(entry->ifa_addr);
        info.netmask = addressOf(entry->ifa_netmask);
        if (entry->ifa_flags & IFF_BROADCAST)
            info.broadcastAddress = addressOf(entry->ifa_broadaddr);
        interfaces.push_back(std::move(info));
    }
    freeifaddrs(list);
    return interfaces;
}

} // namespace quillo

std::size_t std::hash<quillo::NetworkInterfaceInfo>::operator()(const quillo::NetworkInterfaceInfo& info) const noexcept
{
    std::size_t seed = info.index;
    auto mix = [&](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    std::hash<std::string> text;
    mix(text(info.name));
    mix(text(info.description));
    mix(info.supportsMulticast);
    for (const auto* address : {&info.address, &info.netmask, &info.broadcastAddress}) {
        mix(text(address->ip));
        mix(address->port);
    }
    return seed;
}
