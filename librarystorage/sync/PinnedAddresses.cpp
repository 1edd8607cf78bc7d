/*
 * Keeps two things per device: a flag that lets one try run at a time, and a map of the addresses
 * that failed, each with its own back-off. startTry opens a try, and passed, failed or abandon
 * must close it by clearing that flag; until then startTry refuses the device whatever address is
 * heard. The caller supplies the time, so nothing here reads a clock or waits.
 */
#include "librarystorage/sync/PinnedAddresses.h"

#include <algorithm>

#include <fmt/format.h>

namespace quillo::sync {

namespace {

// True for 1, 10, 100 and so on: 100 goes to 10, then 1, while 120 stops at 12. Zero skips the
// loop and gives false.
bool tenfold(std::uint64_t count)
{
    while (count >= 10 && count % 10 == 0)
        count /= 10;
    return count == 1;
}

} // namespace

bool PinnedAddresses::startTry(const HostID& device, const std::string& heard, MonoTime now)
{
    Device& entry = m_devices[device];
    if (entry.trying || (entry.tried && now - entry.lastTry < deviceInterval))
        return false;
    auto candidate = entry.candidates.find(heard);
    if (candidate != entry.candidates.end() && now < candidate->second.due)
        return false;
    // Set only once both checks pass, so a refused call does not push the device interval further
    // out.
    entry.trying = true;
    entry.tried = true;
    entry.lastTry = now;
    return true;
}

void PinnedAddresses::passed(const HostID& device, const std::string& address)
{
    auto found = m_devices.find(device);
    if (found == m_devices.end())
        return;
    found->second.trying = false;
    found->second.candidates.erase(address);
}

std::optional<std::string> PinnedAddresses::failed(
    const HostID& device, const std::string& address, const std::string& error, MonoTime now)
{
    Device& entry = m_devices[device];
    entry.trying = false;
    auto found = entry.candidates.find(address);
    if (found == entry.candidates.end()) {
        // Room is made before the insert, as the new entry still has a default lastFailure and
        // could itself be picked as the oldest. An evicted address loses its count and back-off
        // and counts as new when heard again.
        if (entry.candidates.size() >= keptCandidates) {
            auto oldest = std::min_element(entry.candidates.begin(), entry.candidates.end(),
                [](const auto& a, const auto& b) { return a.second.lastFailure < b.second.lastFailure; });
            entry.candidates.erase(oldest);
        }
        found = entry.candidates.emplace(address, Candidate{}).first;
    }
    Candidate& candidate = found->second;
    // When the back-off gives no wait, the address still waits longestWait.
    candidate.due = now + candidate.backoff.failed().value_or(longestWait);
    candidate.lastFailure = now;
    ++candidate.failures;
    // A changed error text is logged at once whatever the count; with the same text, failures 2 to
    // 9 give nothing and the 10th is logged.
    const bool sameError = candidate.lastError == error;
    candidate.lastError = error;
    if (candidate.failures == 1 || !sameError)
        return fmt::format("Address {} heard for a paired device did not pass its key check: {}", address, error);
    if (tenfold(candidate.failures))
        return fmt::format("Address {} heard for a paired device failed its key check {} times: {}", address,
            candidate.failures, error);
    return std::nullopt;
}

void PinnedAddresses::abandon(const HostID& device)
{
    auto found = m_devices.find(device);
    if (found != m_devices.end())
        found->second.trying = false;
}

bool PinnedAddresses::trying(const HostID& device) const
{
    auto found = m_devices.find(device);
    return found != m_devices.end() && found->second.trying;
}

std::uint64_t PinnedAddresses::failures(const HostID& device, const std::string& address) const
{
    auto found = m_devices.find(device);
    if (found == m_devices.end())
        return 0;
    auto candidate = found->second.candidates.find(address);
    return candidate == found->second.candidates.end() ? 0 : candidate->second.failures;
}

} // namespace quillo::sync
