#pragma once
// Holds off a device whose pairing request was declined, not answered in
// time or withdrawn: its key and its address wait before they may ask
// again, "first" after one such request, twice as long after each further
// one up to "longest". A key or address quiet for "longest" after its wait
// is forgotten; at most "entryLimit" of each are kept, the soonest free
// going first.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "base/net/KeyHash.h"
#include "core/runtime/Time.h"

namespace quillo {

class PairingBackOff {
public:
    static constexpr Duration first = std::chrono::seconds(15);
    static constexpr Duration longest = std::chrono::minutes(15);
    static constexpr std::size_t entryLimit = 1024;

    // How long the key or the address must still wait; zero when both may ask.
    Duration remaining(const KeyHash& key, const std::string& address, MonoTime now) const;
    // A request of the key from the address was declined, timed out or withdrawn.
    void strike(const KeyHash& key, const std::string& address, MonoTime now);
    // The key paired: it is forgotten.
    void forget(const KeyHash& key);

    // The part of an address that names one device: an IPv6 address's /64 prefix.
    static std::string addressKey(const std::string& address);

private:
    struct Entry {
        int strikes = 0;
        MonoTime until{};
    };
    template <class Key>
    static void strike(std::map<Key, Entry>& entries, const Key& key, MonoTime now);
    template <class Key>
    static Duration remaining(const std::map<Key, Entry>& entries, const Key& key, MonoTime now);

    std::map<KeyHash, Entry> m_keys;
    std::map<std::string, Entry> m_addresses;
};

} // namespace quillo
