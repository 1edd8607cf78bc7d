#pragma once
// Whether the remote instance still lets this device in, and asking it to
// again when it does not.
#include "librarystorage/sync/SyncRunTypes.h"
#include <functional>

namespace quillo::sync {

// Probes the remote instance. On a 403 it asks shouldReauthorize: yes sends
// one re-authorisation request for the local instance and returns, no
// throws "Not authorized to access the remote library instance". Every
// other failure passes unchanged.
void checkInstanceAuthorization(const registry::PeerAPIGetter& remote, const NodeID& remoteInstance,
    const NodeID& localInstance, const std::function<bool()>& shouldReauthorize);

} // namespace quillo::sync
