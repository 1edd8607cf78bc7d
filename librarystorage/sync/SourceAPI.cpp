/*
 * Wraps a peer API getter so that a null getter and a null answer both raise an exception when
 * called.
 */
#include "librarystorage/sync/SourceAPI.h"

#include <stdexcept>

namespace quillo::sync {

registry::PeerAPIGetter requirePeerAPI(registry::PeerAPIGetter source)
{
    // The check runs at each call, not when wrapping.
    return [source = std::move(source)] {
        std::shared_ptr<BramoAPI> api = source ? source() : nullptr;
        if (!api)
            throw std::runtime_error("The source device offers no peer API");
        return api;
    };
}

} // namespace quillo::sync
