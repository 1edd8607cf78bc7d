#pragma once
// This device's side of the pairing interface, served under "/pairing/":
// the responder of a code-confirmed pairing, one pairing at a time, its
// state in memory only. A caller whose request was declined, timed out or
// withdrawn is held off for a while (PairingBackOff), so that one device
// cannot keep the pairing slot for itself. Loop thread only.
#include <memory>
#include <optional>

#include "base/net/Http.h"
#include "base/net/SocketAddress.h"
#include "core/runtime/Task.h"
#include "librarybase/pairing/PairingBackOff.h"
#include "librarybase/pairing/PairingUI.h"
#include "librarybase/pairing/PairingStore.h"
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
    void cancel(const PairingID& pairingID);

    PairingStore& m_store;
    PairingUI& m_ui;
    SocketAddress m_listenAddress;
    std::unique_ptr<Pending> m_pending;
    bool m_shutdown = false;
    PairingBackOff m_backOff;
    RefusalLog m_busyLog;
    RefusalLog m_backOffLog;
};

// Adds the pairing routes (POST and OPTIONS each) to the router.
void registerPairingRoutes(HttpRouter& router, LocalPairingAPI& api);

} // namespace quillo
