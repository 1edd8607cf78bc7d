#include "librarybase/pairing/PairingBackOff.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

namespace quillo {

namespace {

constexpr int doublingLimit = 16;

Duration waitAfter(int strikes)
{
    Duration wait = PairingBackOff::first;
    for (int i = 1; i < std::min(strikes, doublingLimit) && wait < PairingBackOff::longest; ++i)
        wait *= 2;
    return std::min(wait, PairingBackOff::longest);
}

} // namespace

std::string PairingBackOff::addressKey(const std::string& address)
{
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) != 1 || IN6_IS_ADDR_V4MAPPED(&v6))
        return address;
    std::fill(v6.s6_addr + 8, v6.s6_addr + 16, 0);
    char text[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET6, &v6, text, sizeof text))
        return address;
    return std::string(text) + "/64";
}

template <class Key>
void PairingBackOff::strike(std::map<Key, Entry>& entries, const Key& key, MonoTime now)
{
    auto found = entries.find(key);
    if (found != entries.end() && now > found->second.until + longest) {
        entries.erase(found); // quiet long enough: starts afresh
        found = entries.end();
    }
    if (found == entries.end()) {
        if (entries.size() >= entryLimit) {
            std::erase_if(entries, [now](const auto& entry) { return now > entry.second.until + longest; });
            if (entries.size() >= entryLimit)
                entries.erase(std::min_element(entries.begin(), entries.end(),
                    [](const auto& a, const auto& b) { return a.second.until < b.second.until; }));
        }
        found = entries.emplace(key, Entry{}).first;
    }
    Entry& entry = found->second;
    entry.strikes = std::min(entry.strikes + 1, doublingLimit);
    entry.until = now + waitAfter(entry.strikes);
}

template <class Key>
Duration PairingBackOff::remaining(const std::map<Key, Entry>& entries, const Key& key, MonoTime now)
{
    auto found = entries.find(key);
    if (found == entries.end() || now >= found->second.until)
        return Duration::zero();
    return found->second.until - now;
}

Duration PairingBackOff::remaining(const KeyHash& key, const std::string& address, MonoTime now) const
{
    return std::max(remaining(m_keys, key, now), remaining(m_addresses, addressKey(address), now));
}

void PairingBackOff::strike(const KeyHash& key, const std::string& address, MonoTime now)
{
    strike(m_keys, key, now);
    if (!address.empty())
        strike(m_addresses, addressKey(address), now);
}

void PairingBackOff::forget(const KeyHash& key) { m_keys.erase(key); }

} // namespace quillo
