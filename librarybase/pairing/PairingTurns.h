#pragma once
// Whose turn it is to take a pairing place. Callers refused because every
// place was taken are remembered in the order of their first refusal, one
// entry per key and one per address (IPv6 by its /64), and the places that
// free go to them in that order, before anyone newer. An entry lives while
// its key asks again within "renewal"; a caller that changes its key each
// time is never renewed and so never keeps a turn from the others. At most
// "entryLimit" are kept, more than the addresses of one IPv4 home network;
// past it a newcomer is not remembered, so that earlier askers keep their
// turns.
#include <cstddef>
#include <deque>
#include <string>

#include "base/net/KeyHash.h"
#include "core/runtime/Time.h"

namespace quillo {

class PairingTurns {
public:
    static constexpr Duration renewal = std::chrono::seconds(10);
    static constexpr std::size_t entryLimit = 256;

    // Whether the caller may take one of "freePlaces" places now: when
    // nobody waits for one, or when fewer callers refused before it still
    // wait than places are free. Its entry then goes; otherwise it is
    // remembered or renewed.
    bool take(const KeyHash& key, const std::string& address, std::size_t freePlaces, MonoTime now);

    // The callers remembered and still asking.
    std::size_t waiting(MonoTime now) const;

private:
    struct Entry {
        KeyHash key{};
        std::string device; // PairingBackOff::addressKey of the address
        MonoTime lastAsked{};
    };

    void forgetQuiet(MonoTime now);

    // In the order of their first refusal.
    std::deque<Entry> m_entries;
};

} // namespace quillo
