/*
 * Decides which Host headers this server answers to. The constructor of AllowedHosts gathers names
 * from the bind address, the machine and the settings, and allows() looks a request's host up
 * among them. Both sides pass through normalizedHost, so a plain string comparison is enough; a
 * change to that form affects stored and requested names alike. Empty text stands for "malformed"
 * throughout: it is neither stored nor allowed. The headers that protect the page are built here
 * too, independent of the host names.
 */
#include "app-web/web/HostCheck.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace quillo::web {

namespace {

// Host names are at most 253 characters; a longer header names nothing here.
constexpr std::size_t hostLimit = 255;

// The colon is let through for IPv6 text; normalizedHost later refuses it in anything that is not
// an address.
bool hostCharacter(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == ':'; }

// An address in its canonical text; empty for a name.
std::string canonicalAddress(const std::string& text)
{
    char out[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1 && inet_ntop(AF_INET, &v4, out, sizeof out))
        return out;
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1 && inet_ntop(AF_INET6, &v6, out, sizeof out))
        return out;
    return {};
}

bool isLoopback(const std::string& normalized)
{
    if (normalized == "localhost")
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, normalized.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, normalized.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) != 0;
    return false;
}

// Needs normalized input: "0:0:0:0:0:0:0:0" matches only after it has become "::".
bool isWildcard(const std::string& normalized) { return normalized == "0.0.0.0" || normalized == "::"; }

// The port of a Host header: digits up to 65535; empty when none is given.
bool validPort(std::string_view port)
{
    // Five digits at most keep the sum below 100000, so it cannot overflow; "70000" gets past this
    // test and fails the range test below. An empty port passes both, as in "box:".
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
        return false;
    unsigned value = 0;
    for (char c : port)
        value = value * 10 + static_cast<unsigned>(c - '0');
    return value <= 65535;
}

} // namespace

std::string normalizedHost(std::string_view host)
{
    if (host.empty() || host.size() > hostLimit)
        return {};
    std::string_view name;
    if (host.front() == '[') {
        const auto end = host.find(']');
        if (end == std::string_view::npos)
            return {};
        const std::string_view rest = host.substr(end + 1);
        if (!rest.empty() && (rest.front() != ':' || !validPort(rest.substr(1))))
            return {};
        name = host.substr(1, end - 1);
        // A zone ("%25eth0") is not part of the address.
        name = name.substr(0, name.find('%'));
    } else {
        // More than one colon without brackets is not a Host header's form.
        const auto colon = host.find(':');
        // "::1" has two colons and is taken whole, since no port could be told apart from the
        // address; "box:8080" has one and is split there.
        if (colon != std::string_view::npos && host.find(':', colon + 1) != std::string_view::npos) {
            name = host;
        } else {
            name = host.substr(0, colon);
            if (colon != std::string_view::npos && !validPort(host.substr(colon + 1)))
                return {};
        }
    }
    // "box." and "box" name the same host, so one final dot is dropped before comparing.
    if (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    // This also keeps out NUL characters, so the c_str() calls on the result see the whole name.
    if (name.empty() || !std::all_of(name.begin(), name.end(), hostCharacter))
        return {};
    std::string lower(name);
    std::transform(
        lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Different spellings of one address must compare equal: "0:0:0:0:0:0:0:1" becomes "::1".
    if (std::string address = canonicalAddress(lower); !address.empty())
        return address;
    // A colon is left only in addresses.
    return lower.find(':') == std::string::npos ? lower : std::string();
}

MachineNames MachineNames::current()
{
    MachineNames machine;
    char name[256] = {};
    // A truncated name may come without a terminator; the last byte of the zeroed buffer is held
    // back to supply one.
    if (::gethostname(name, sizeof name - 1) == 0 && name[0]) {
        const std::string full = name;
        // "box.lan" gives "box.lan", "box.lan.local", "box" and "box.local". Without a dot both
        // forms are equal, and the set in AllowedHosts absorbs the duplicates.
        const std::string first = full.substr(0, full.find('.'));
        for (const std::string& each : {full, first}) {
            machine.names.push_back(each);
            machine.names.push_back(each + ".local");
        }
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        // Frees the list even if storing an address throws.
        std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> held(list, &::freeifaddrs);
        for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
            // An interface may be listed without an address.
            if (!entry->ifa_addr)
                continue;
            char text[INET6_ADDRSTRLEN] = {};
            const int family = entry->ifa_addr->sa_family;
            const void* address = nullptr;
            if (family == AF_INET)
                address = &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
            else if (family == AF_INET6)
                address = &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
            // Other address families leave the pointer null and are skipped. Only the address
            // bytes are printed, so an IPv6 entry carries no zone.
            if (address && ::inet_ntop(family, address, text, sizeof text))
                machine.addresses.emplace_back(text);
        }
    }
    return machine;
}

AllowedHosts::AllowedHosts(std::string_view bindHost, std::string_view boundAddress, const MachineNames& machine,
    const std::vector<std::string>& listed)
{
    const std::string bound = normalizedHost(boundAddress);
    const std::string given = normalizedHost(bindHost);
    // Listening on every address includes loopback.
    m_loopback = isLoopback(bound) || isWildcard(bound) || isLoopback(given);
    if (!isWildcard(bound))
        add(bound);
    if (!isWildcard(given))
        add(given);
    if (m_loopback)
        add("localhost");
    // Bound to loopback alone, other names of this machine lead here only
    // through a resolver that someone on the network may answer.
    const bool loopbackOnly = !isWildcard(bound) && (isLoopback(bound) || isLoopback(given));
    if (!loopbackOnly) {
        for (const std::string& name : machine.names)
            add(name);
        for (const std::string& address : machine.addresses)
            // A loopback address leads here only while the interface listens on loopback.
            if (m_loopback || !isLoopback(normalizedHost(address)))
                add(address);
    }
    // Names from the settings count in every case, even when bound to loopback alone.
    for (const std::string& name : listed)
        add(name);
}

void AllowedHosts::add(std::string_view name)
{
    // "fe80::1%eth0" fails at first because of its "%"; in brackets the zone is cut off and
    // "fe80::1" is stored. Text that fails both ways is dropped silently.
    std::string normalized = normalizedHost(name);
    // An address of IPv6 text needs its brackets to be read as a Host.
    if (normalized.empty() && name.find(':') != std::string_view::npos)
        normalized = normalizedHost("[" + std::string(name) + "]");
    if (!normalized.empty())
        m_names.insert(std::move(normalized));
}

bool AllowedHosts::allows(std::string_view hostHeader) const
{
    const std::string host = normalizedHost(hostHeader);
    if (host.empty())
        return false;
    // Covers loopback addresses that were never stored, such as 127.0.0.5.
    if (m_loopback && isLoopback(host))
        return true;
    return m_names.contains(host);
}

std::vector<std::pair<std::string, std::string>> pageProtectionHeaders()
{
    // 'none' as default-src blocks each kind of resource without a directive of its own, such as
    // fonts. Inline scripts and styles are not covered by 'self', so the page has to load both
    // from files.
    return {
        {"X-Frame-Options", "DENY"},
        {"Content-Security-Policy",
            "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
            "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
    };
}

} // namespace quillo::web
