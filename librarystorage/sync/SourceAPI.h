#pragma once
// The source device's peer API as the synchronisation asks for it.
#include "librarystorage/registry/InstanceSyncHooks.h"

namespace quillo::sync {

// The getter, refusing an empty answer with "The source device offers no
// peer API" instead of handing it on.
registry::PeerAPIGetter requirePeerAPI(registry::PeerAPIGetter source);

} // namespace quillo::sync
