#include "librarystorage/registry/InstanceSyncHooks.h"

#include <stdexcept>

namespace quillo::registry {

namespace {
constexpr const char* unavailableMessage = "Instance synchronisation is not available";
}

InstanceSyncHooks InstanceSyncHooks::unavailable()
{
    InstanceSyncHooks hooks;
    hooks.synchronizeFrom = [](Library&, const NodeID&, bool) -> RevisionID {
        throw std::runtime_error(unavailableMessage);
    };
    hooks.checkInstanceAuthorization = [](const NodeID&, const NodeID&) {
        throw std::runtime_error(unavailableMessage);
    };
    return hooks;
}

} // namespace quillo::registry
