#pragma once
// The device list as a whole: devices heard by discovery, paired devices and
// manually entered addresses, each with its state. Recomputed from its
// sources, never changed in place.
#include <vector>

#include "librarybase/discovery/DiscoveryService.h"
#include "librarybase/pairing/DeviceRecords.h"
#include "librarystorage/registry/SyncServerLink.h"
#include "librarystorage/sync/ManualDeviceAddresses.h"

namespace quillo::sync {

using DeviceList = std::vector<registry::SyncDeviceInfo>;

// A paired device as listed while it is not discovered.
registry::SyncDeviceInfo deviceFromPaired(const PairedDevice& device);

// Discovered devices in discovery's order ("available"); paired devices
// mark their discovered entry "connected" (or "disconnected" when the peer
// refused this device), showing the name stored at pairing, or are
// appended ("paired"); manual addresses that no
// entry has exactly (the port counts) are appended "unidentified".
DeviceList computeDeviceList(const std::vector<DeviceInfo>& discovered, const std::vector<PairedDevice>& paired,
                             const std::vector<ManualDeviceAddress>& manual);

} // namespace quillo::sync
