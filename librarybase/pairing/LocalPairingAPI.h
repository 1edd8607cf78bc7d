#pragma once
// This device's side of the pairing interface, served under "/pairing/":
// the responder of a code-confirmed pairing, its state in memory only.
// Requests wait their turn for the person, a few at once and at most one
// per key and per address, so that strangers cannot keep a device's
// question off the page; callers refused because every place is taken get
// the places that free in the order they were refused (PairingTurns), so
// that a device asking again takes its turn before strangers that keep
// asking with new keys. A caller whose request was declined, timed out or
// withdrawn is held off for a while (PairingBackOff); a request ended
// because its connection was closed by this side is not held against its
// caller. Loop thread only.
#include <memory>
#include <optional>
#include <vector>

#include "base/net/Http.h"
#include "base/net/SocketAddress.h"
#include "core/runtime/Task.h"
#include "librarybase/pairing/PairingBackOff.h"
#include "librarybase/pairing/PairingUI.h"
#include "librarybase/pairing/PairingStore.h"
#include "librarybase/pairing/PairingTurns.h"
#include "librarybase/pairing/Spake2.h"

namespace quillo {

class HttpRouter;
struct DeviceStatus;
struct PairingStart;
struct PairingShare;

class LocalPairingAPI {
public:
    static constexpr Duration answerTimeout = std::chrono::seconds(100);
    static constexpr Duration pairingLifetime = std::chrono::seconds(120);
    // Pairings pending at once, waiting for the person or for their code.
    static constexpr std::size_t pendingLimit = 8;

    // "listenAddress" is the HTTPS listener's; its port is announced.
    LocalPairingAPI(PairingStore& store, PairingUI& ui, SocketAddress listenAddress);
    ~LocalPairingAPI();
    LocalPairingAPI(const LocalPairingAPI&) = delete;
    LocalPairingAPI& operator=(const LocalPairingAPI&) = delete;

    // This device as pairing peers see it.
    HostInfo selfHostInfo() const;

    // The operations; "caller" is the connection of the request. Refusals are
    // HttpStatusError with the status and message peers see.
    DeviceStatus deviceStatus(const ConnectionInfo& caller) const;
    PairingStart requestPairing(const ConnectionInfo& caller, const HostInfo& host);
    PairingShare exchangeKeys(const ConnectionInfo& caller, const PairingID& pairingID, std::span<const std::uint8_t> share);
    void acknowledgePairing(const ConnectionInfo& caller, const PairingID& pairingID, const Spake2Confirmation& confirmation);
    void abortPairing(const ConnectionInfo& caller, const PairingID& pairingID);

    // Cancels a pending pairing; later requests answer 503.
    void shutdown();

private:
    struct Pending;
    // Logs a refusal the first time and then at most once a minute, with the count in between.
    class RefusalLog {
    public:
        void refused(const std::string& line);

    private:
        std::size_t m_unlogged = 0;
        std::optional<MonoTime> m_lastLine;
    };

    static const KeyHash& requireCertificate(const ConnectionInfo& caller);
    Pending& requirePending(const ConnectionInfo& caller, const PairingID& pairingID);
    Pending* find(const PairingID& pairingID);
    // Whether another pairing of the key or the address (IPv6 by its /64) is pending.
    bool pendingFrom(const KeyHash& key, const std::string& address) const;
    void cancel(const PairingID& pairingID);
    // Asks the person; interruptions of the asking are a withdrawal, a time-out or shutdown.
    bool askPerson(const Pending& pending, bool& timedOut);

    PairingStore& m_store;
    PairingUI& m_ui;
    SocketAddress m_listenAddress;
    std::vector<std::unique_ptr<Pending>> m_pending;
    bool m_shutdown = false;
    PairingBackOff m_backOff;
    PairingTurns m_turns;
    RefusalLog m_busyLog;
    RefusalLog m_backOffLog;
};

// Adds the pairing routes (POST and OPTIONS each) to the router.
void registerPairingRoutes(HttpRouter& router, LocalPairingAPI& api);

} // namespace quillo
