/*
 * Supplies hooks that throw on every call, for use where no synchronisation layer is wired in.
 */
#include "librarystorage/registry/InstanceSyncHooks.h"

#include <stdexcept>

namespace quillo::registry {

namespace {
constexpr const char* unavailableMessage = "Instance synchronisation is not available";
}

InstanceSyncHooks InstanceSyncHooks::unavailable()
{
    // Both members are filled because calling an empty std::function would throw
    // std::bad_function_call, without this message. InstanceSynchronizer catches the runtime_error
    // and puts its text into the device's error log.
    InstanceSyncHooks hooks;
    hooks.synchronizeFrom = [](const SyncTarget&, const PeerAPIGetter&, const NodeID&, bool,
                               const SyncProgressCallback&, const SyncFileErrorCallback&,
                               const std::function<void()>&) -> RevisionID {
        throw std::runtime_error(unavailableMessage);
    };
    hooks.checkInstanceAuthorization = [](const PeerAPIGetter&, const NodeID&, const NodeID&,
                                          const std::function<bool()>&) {
        throw std::runtime_error(unavailableMessage);
    };
    return hooks;
}

} // namespace quillo::registry
