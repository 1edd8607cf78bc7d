/*
 * Decides who may take a pairing place by position in one queue of refused callers. Each request
 * first drops entries gone quiet, then admits the caller, renews its entry or appends it.
 */
#include "librarybase/pairing/PairingTurns.h"

#include <algorithm>

#include "librarybase/pairing/PairingBackOff.h"

namespace quillo {

void PairingTurns::forgetQuiet(MonoTime now)
{
    std::erase_if(m_entries, [now](const Entry& entry) { return now - entry.lastAsked > renewal; });
}

// Counts without erasing; an entry exactly 10 s old still waits, the same limit as in forgetQuiet.
std::size_t PairingTurns::waiting(MonoTime now) const
{
    return static_cast<std::size_t>(std::count_if(
        m_entries.begin(), m_entries.end(), [now](const Entry& entry) { return now - entry.lastAsked <= renewal; }));
}

bool PairingTurns::take(const KeyHash& key, const std::string& address, std::size_t freePlaces, MonoTime now)
{
    forgetQuiet(now);
    auto own = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& entry) { return entry.key == key; });
    if (own != m_entries.end()) {
        // With two free places, positions 0 and 1 get in, while position 2 is renewed and stays
        // where it is.
        if (static_cast<std::size_t>(own - m_entries.begin()) < freePlaces) {
            m_entries.erase(own);
            return true;
        }
        own->lastAsked = now;
        return false;
    }
    // A newcomer gets in at once only past an empty queue.
    if (m_entries.empty() && freePlaces > 0)
        return true;
    // Behind everyone remembered; another key of a remembered address is
    // not remembered beside it.
    std::string device = PairingBackOff::addressKey(address);
    const bool addressWaits
        = std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& entry) { return entry.device == device; });
    if (!addressWaits && m_entries.size() < entryLimit)
        m_entries.push_back(Entry{key, std::move(device), now});
    return false;
}

} // namespace quillo
