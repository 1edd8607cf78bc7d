/*
 * Probes the remote instance with a cheap call and, when that is refused, requests access again if
 * the caller agrees.
 */
#include "librarystorage/sync/InstanceAuthorization.h"

#include <stdexcept>

#include "base/net/Http.h"
#include "librarybase/peer/BramoAPI.h"
#include "librarystorage/sync/SourceAPI.h"

namespace quillo::sync {

void checkInstanceAuthorization(const registry::PeerAPIGetter& peer, const NodeID& remoteInstance,
    const NodeID& localInstance, const std::function<bool()>& shouldReauthorize)
{
    const registry::PeerAPIGetter remote = requirePeerAPI(peer);
    try {
        // The name itself is dropped; only whether the call gets through matters.
        remote()->libraries()[remoteInstance].getName();
        return;
    } catch (const HttpStatusError& e) {
        // 403 alone leads on to the question; other statuses are rethrown.
        if (e.status() != 403)
            throw;
    }
    if (!shouldReauthorize())
        throw std::runtime_error("Not authorized to access the remote library instance");
    remote()->libraries()[remoteInstance].requestReauthorization(localInstance);
}

} // namespace quillo::sync
