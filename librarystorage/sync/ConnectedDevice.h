#pragma once
// Waiting for a device to be listed as connected: a device that has just
// called this one (an accepted invitation) may not be listed so until its
// announcement is heard, and calls through an accessor need that state.
#include "core/runtime/Time.h"
#include "librarystorage/registry/SyncServerLink.h"

namespace quillo::sync {

// True once the device list shows the device connected (this device counts
// as connected); false when the time is up first.
bool waitForConnectedDevice(registry::SyncServerLink& server, const HostID& id, Duration timeout);

} // namespace quillo::sync
