/*
 * Puts the task serving a peer call under the tracker, then works out who is calling from the
 * connection and the pairing store.
 */
#include "librarystorage/sync/LocalLibraryCaller.h"

#include "librarybase/pairing/PeerAuthentication.h"
#include "librarystorage/registry/BramoLibraryRegistry.h"
#include "librarystorage/sync/ConnectionTracker.h"

namespace quillo::sync {

BramoAPIAuthInfo authenticateTrackedCaller(ConnectionTracker& tracker, const PairingStore& pairingStore,
                                           registry::BramoLibraryRegistry& registry,
                                           const ConnectionInfo& connection)
{
    // If this throws, no identification is attempted; a caller refused below has been registered
    // already.
    tracker.registerConnection();
    return authenticate(connection, pairingStore, [&registry](const NodeID& instance, const FixedBytes<32>& host) {
        return registry.isMemberOfInstance(instance, host);
    });
}

} // namespace quillo::sync
