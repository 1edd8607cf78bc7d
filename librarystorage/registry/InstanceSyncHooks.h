#pragma once
// Instance synchronisation as the registry calls it. Until synchronisation
// is available both hooks refuse with "Instance synchronisation is not available".
#include <functional>
#include "librarybase/node/NodeID.h"
#include "librarybase/revision/RevisionID.h"

namespace quillo {
class Library;
}

namespace quillo::registry {

struct InstanceSyncHooks {
    // Pulls the remote instance into the library; answers the new HEAD revision.
    std::function<RevisionID(Library& library, const NodeID& remoteInstance, bool transferFiles)> synchronizeFrom;
    // Throws when this device may not read the remote instance.
    std::function<void(const NodeID& remoteInstance, const NodeID& localInstance)> checkInstanceAuthorization;

    static InstanceSyncHooks unavailable();
};

} // namespace quillo::registry
