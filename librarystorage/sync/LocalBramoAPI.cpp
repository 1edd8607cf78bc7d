/*
 * Answers the root calls of the peer API from the pairing store and hands callers on to the
 * library and file interfaces. The constructor reads the device features once and sets up only
 * what they allow; a pointer left null is what later turns into a 404. Both authenticate overloads
 * pass through the connection tracker, which is shared with the library interface.
 */
#include "librarystorage/sync/LocalBramoAPI.h"

#include <stdexcept>

#include "base/net/HttpRouter.h"
#include "librarybase/pairing/BramoAPIRoutes.h"
#include "librarybase/pairing/PairingStore.h"
#include "librarybase/pairing/PeerAuthentication.h"
#include "librarystorage/registry/BramoLibraryRegistry.h"
#include "librarystorage/sync/LocalLibraryAPI.h"

namespace quillo::sync {

// The tracker is declared before m_libraries, so it is built before and destroyed after the object
// that keeps a reference to it.
LocalBramoAPI::LocalBramoAPI(registry::BramoLibraryRegistry& registry, PairingStore& pairingStore,
                             PairingUI& pairingUI, SocketAddress listenAddress, BramoFileAPI* files)
    : m_registry(registry), m_pairingAPI(pairingStore, pairingUI, std::move(listenAddress)),
      m_pairingStore(pairingStore)
{
    const DeviceFeatures features = pairingStore.deviceFeatures();
    if (features.contains(DeviceFeature::sync))
        m_libraries = std::make_unique<LocalLibraryAPI>(registry, pairingStore, m_connections);
    if (features.contains(DeviceFeature::browse))
        m_files = files;
    m_features = deviceFeatureNames(features);
}

// Defined here because unique_ptr needs the complete LocalLibraryAPI to delete it, and the header
// only declares that class.
LocalBramoAPI::~LocalBramoAPI() = default;

PairingAPI& LocalBramoAPI::pairing()
{
    throw std::logic_error("The pairing interface is served by its own routes");
}

BramoLibraries LocalBramoAPI::libraries()
{
    if (!m_libraries)
        throw HttpStatusError(404, "This device does not have library capabillities");
    return BramoLibraries(*m_libraries);
}

BramoFileAPI& LocalBramoAPI::files()
{
    if (!m_files)
        throw HttpStatusError(404, "This device does not have file browsing capabillities");
    return *m_files;
}

BramoAPIInformation LocalBramoAPI::get()
{
    BramoAPIInformation information;
    information.version_ = 1;
    information.features = m_features;
    information.name = m_pairingStore.hostName();
    information.deviceType = m_pairingStore.deviceType();
    return information;
}

std::string LocalBramoAPI::status(const BramoAPIAuthInfo& auth_info)
{
    return auth_info.isAuthenticatedPeer() ? "paired" : "unpaired";
}

BramoAPIAuthInfo::MembershipTest LocalBramoAPI::membershipTest() const
{
    // Captures the registry's address rather than this, so a copy of the test depends on the
    // registry's lifetime and not on this object's.
    return [registry = &m_registry](const NodeID& instance, const FixedBytes<32>& host) {
        return registry->isMemberOfInstance(instance, host);
    };
}

BramoAPIAuthInfo LocalBramoAPI::authenticate(const HttpRequest& request)
{
    m_connections.registerConnection();
    // The qualifier is needed: inside the class the plain name finds the member overloads, which
    // hide the free function.
    return quillo::authenticate(request, m_pairingStore, membershipTest());
}

BramoAPIAuthInfo LocalBramoAPI::authenticate(const ConnectionInfo& rpcPeer)
{
    m_connections.registerConnection();
    return quillo::authenticate(rpcPeer, m_pairingStore, membershipTest());
}

void LocalBramoAPI::shutdown()
{
    m_connections.shutdown();
    m_pairingAPI.shutdown();
}

std::unique_ptr<LocalBramoAPI> registerBramoAPI(HttpRouter& router, registry::BramoLibraryRegistry& registry,
                                                PairingStore& pairingStore, PairingUI& pairingUI,
                                                SocketAddress listenAddress, BramoFileAPI* files)
{
    auto api = std::make_unique<LocalBramoAPI>(registry, pairingStore, pairingUI, std::move(listenAddress), files);
    // The routes are given references into the heap object, whose address stays the same when the
    // unique_ptr is returned.
    registerPairingRoutes(router, api->localPairing());
    registerBramoAPIRoutes(router, *api);
    return api;
}

} // namespace quillo::sync
