/*
 * Hands out clients that have already answered one request. connect lets one caller per device
 * through to attempt, which reuses or builds a client, requests its information and checks the
 * version. Other callers run while that request is pending, so m_attempts marks the device as busy
 * and m_attemptEnded wakes those waiting.
 */
#include "librarystorage/sync/PeerConnector.h"

#include <set>
#include <stdexcept>

#include "core/runtime/Task.h"
#include "librarybase/pairing/PairingStore.h"
#include "librarybase/pairing/RestBramoClient.h"

namespace quillo::sync {

PeerConnector::~PeerConnector() = default;

void PeerConnector::keepOnly(const std::vector<SocketAddress>& addresses)
{
    const std::set<SocketAddress> kept(addresses.begin(), addresses.end());
    std::erase_if(m_shared, [&](const auto& entry) { return !kept.contains(entry.first.first); });
}

std::shared_ptr<BramoAPI> PeerConnector::connect(const HostID& device, const SocketAddress& address, PeerSeen seen)
{
    // Another caller's attempt to the device first: its failure at the same address is this one's too.
    for (auto running = m_attempts.find(device); running != m_attempts.end(); running = m_attempts.find(device)) {
        // Holds its own reference, because the entry leaves the map before a waiter reads the
        // outcome.
        const std::shared_ptr<Attempt> other = running->second;
        // The count is taken before ended is tested, so an end emitted in between still wakes the
        // wait. The event serves all devices, hence the loop.
        std::uint64_t seenEnd = m_attemptEnded.emitCount();
        while (!other->ended)
            seenEnd = m_attemptEnded.waitFor(durationMax, seenEnd);
        // After a success or a failure at a different address the map is searched again, since
        // another waiter may have registered first.
        if (other->failure && other->address == address)
            std::rethrow_exception(other->failure);
    }
    if (m_attempts.size() >= attemptLimit)
        throw std::runtime_error("Too many connections to devices are being made");
    auto outcome = std::make_shared<Attempt>();
    outcome->address = address;
    m_attempts.emplace(device, outcome);
    // Declared outside the try block, so waiters wake only after the catch below has stored the
    // failure. An interrupted attempt stores none, and they go on to their own.
    struct EndAttempt {
        PeerConnector& connector;
        const HostID& device;
        Attempt& attempt;
        ~EndAttempt()
        {
            attempt.ended = true;
            connector.m_attempts.erase(device);
            connector.m_attemptEnded.emit();
        }
    } endAttempt{*this, device, *outcome};
    try {
        return attempt(device, address, seen);
    } catch (const InterruptedException&) {
        throw; // this caller's own end, not the device's failure
    } catch (...) {
        outcome->failure = std::current_exception();
        throw;
    }
}

std::shared_ptr<BramoAPI> PeerConnector::attempt(const HostID& device, const SocketAddress& address, PeerSeen seen)
{
    HttpClientSettings settings = m_pairingStore.getHTTPClientSettingsForPeer(device);
    const bool watched = seen.certificate || seen.address;
    // Copies the pin before settings is moved into a new client.
    const Key key{address, settings.pin};
    std::shared_ptr<RestBramoClient> client;
    if (!watched) {
        auto found = m_shared.find(key);
        if (found != m_shared.end())
            client = found->second;
    }
    if (!client)
        client = std::make_shared<RestBramoClient>(address, std::move(settings));
    if (watched) {
        client->setRequestFilter([seen](const ConnectionInfo& connection, HttpRequest&) {
            if (seen.certificate)
                *seen.certificate = connection.certificate;
            if (seen.address)
                *seen.address = connection.remoteAddress;
        });
    }
    BramoAPIInformation information;
    try {
        information = client->get();
    } catch (...) {
        // The filter writes through the caller's pointers, so it must not outlive this call. A
        // failed shared client is dropped, and the next caller builds a new one.
        if (watched)
            client->setRequestFilter({});
        else
            m_shared.erase(key);
        throw;
    }
    if (watched)
        client->setRequestFilter({});
    if (information.version_ != 1) {
        m_shared.erase(key);
        throw std::runtime_error("Protocol version mismatch");
    }
    if (!watched)
        m_shared.emplace(key, client);
    return client;
}

} // namespace quillo::sync
