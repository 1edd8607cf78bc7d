#pragma once
// A paired device asks that its instance be admitted (again) to a library
// that this device holds loaded: the device is admitted, asking the person
// at this device unless the library authorises it already, its instance
// node is made or pointed at it, and a new revision carries the change.
#include "librarybase/node/NodeID.h"
#include "librarybase/pairing/DeviceRecords.h"

namespace quillo::registry {
class BramoLibraryRegistry;
}

namespace quillo::sync {

// Refusals are HTTP status errors 403: "Library instance is not active",
// "Re-authorization denied", "Instance node ID is already in use by another
// node" (also for this device's own instance of the library).
void reauthorizeInstance(registry::BramoLibraryRegistry& libraries, const NodeID& libraryInstance,
                         const NodeID& unauthorizedInstance, const PairedDevice& device);

} // namespace quillo::sync
