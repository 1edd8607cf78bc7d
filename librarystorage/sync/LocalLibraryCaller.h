#pragma once
// The caller of the library and revision interfaces: the serving task is
// registered with the tracker first (refused once it has shut down), then
// the caller is identified by its certificate among the paired devices,
// with the registry's instance membership as its membership test.
#include "base/net/Http.h"
#include "librarybase/peer/PeerRecords.h"

namespace quillo {
class PairingStore;
}
namespace quillo::registry {
class BramoLibraryRegistry;
}

namespace quillo::sync {

class ConnectionTracker;

BramoAPIAuthInfo authenticateTrackedCaller(ConnectionTracker& tracker, const PairingStore& pairingStore,
                                           registry::BramoLibraryRegistry& registry,
                                           const ConnectionInfo& connection);

} // namespace quillo::sync
