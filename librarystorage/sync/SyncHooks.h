#pragma once
// The working synchronisation as the libraries' payloads call it.
#include "librarystorage/registry/InstanceSyncHooks.h"

namespace quillo::sync {

// synchronizeFrom and checkInstanceAuthorization of this layer; a target
// without folder storage or revision store is refused.
registry::InstanceSyncHooks instanceSyncHooks();

} // namespace quillo::sync
