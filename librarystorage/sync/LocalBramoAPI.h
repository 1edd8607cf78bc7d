#pragma once
// This device's root of the peer API: who it is, whether it knows the
// caller, and the sub-interfaces its features give it (libraries with
// "sync", files with "browse"). Calls of the root, library and revision
// interfaces register with one connection tracker when they authenticate,
// so shutdown can end them. Loop thread only.
#include <memory>
#include <string>
#include <vector>

#include "base/net/SocketAddress.h"
#include "librarybase/pairing/LocalPairingAPI.h"
#include "librarybase/peer/BramoAPI.h"
#include "librarystorage/sync/ConnectionTracker.h"

namespace quillo {
class HttpRouter;
}
namespace quillo::registry {
class BramoLibraryRegistry;
}

namespace quillo::sync {

class LocalLibraryAPI;

class LocalBramoAPI final : public BramoAPI {
public:
    // "listenAddress" is the listener's (empty for the device's own API);
    // "files" is served when the device has "browse", and may be null.
    LocalBramoAPI(registry::BramoLibraryRegistry& registry, PairingStore& pairingStore, PairingUI& pairingUI,
                  SocketAddress listenAddress, BramoFileAPI* files);
    ~LocalBramoAPI() override;
    LocalBramoAPI(const LocalBramoAPI&) = delete;
    LocalBramoAPI& operator=(const LocalBramoAPI&) = delete;

    // The pairing interface has routes of its own (localPairing); this
    // throws a programming error.
    PairingAPI& pairing() override;
    LocalPairingAPI& localPairing() { return m_pairingAPI; }
    // 404 "This device does not have library capabillities" without "sync".
    BramoLibraries libraries() override;
    // 404 "This device does not have file browsing capabillities" without "browse".
    BramoFileAPI& files() override;
    BramoAPIInformation get() override;
    std::string status(const BramoAPIAuthInfo& auth_info) override;
    // Register the calling task, then identify the caller by its certificate.
    BramoAPIAuthInfo authenticate(const HttpRequest& request) override;
    BramoAPIAuthInfo authenticate(const ConnectionInfo& rpcPeer) override;

    // Interrupts the calls still running, waits for them, and refuses every
    // later call with 503 "API has been shut down". Not from a served call.
    void shutdown();
    const ConnectionTracker& connections() const { return m_connections; }

private:
    BramoAPIAuthInfo::MembershipTest membershipTest() const;

    registry::BramoLibraryRegistry& m_registry;
    ConnectionTracker m_connections;
    LocalPairingAPI m_pairingAPI;
    std::unique_ptr<LocalLibraryAPI> m_libraries;
    BramoFileAPI* m_files = nullptr;
    PairingStore& m_pairingStore;
    std::vector<std::string> m_features;
};

// Makes the API of one listener and adds its routes to the router: the
// pairing routes, the sub-interfaces the device has, then "/get" and
// "/status". The returned object must outlive the router's use.
std::unique_ptr<LocalBramoAPI> registerBramoAPI(HttpRouter& router, registry::BramoLibraryRegistry& registry,
                                                PairingStore& pairingStore, PairingUI& pairingUI,
                                                SocketAddress listenAddress, BramoFileAPI* files);

} // namespace quillo::sync
