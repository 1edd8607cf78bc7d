#pragma once
// The built-in nodes every catalog carries (shoe box, local instance with
// trash can and device, liked and hidden items, the rating and label
// groups of saved searches) and the instance and device records made from
// paired devices.
#include <filesystem>
#include <functional>

#include "base/drives/DriveInfo.h"
#include "librarybase/schema/DeviceIdentity.h"
#include "librarybase/schema/StandardNodeIDs.h"
#include "librarybase/store/Library.h"

namespace quillo {

// Adds every built-in node the library's catalog lacks; existing ones are
// left as they are. The local instance is made from this host's record
// (all fields empty without a source). A node that holds a built-in's
// NodeID but cannot serve as it (another type, or owned elsewhere) is
// logged and left alone. Never throws on catalog content.
void createMissingBuiltinNodes(Library& library, const SelfDeviceSource* pairingStore);

// Creates the instance record of a library instance on the device, with a
// new trash can and the device's device node, and adds it to the root's
// instances. An empty id is replaced by a new one.
Node<InstanceNodeData> addNewInstance(Library& library, const DeviceIdentity& device, const NodeID& id);

// The one device node of the device's host id: of several, the one with
// the lowest NodeID is kept, instances are pointed at it and the others
// leave the root's authorized devices; its data is brought up to the
// record. Without one a new device node is added.
Node<DeviceNodeData> getOrCreateDevice(Library& library, const DeviceIdentity& device);

// The drive that holds a local path; a DriveInfo at its initial values
// when none does.
using DriveLookup = std::function<DriveInfo(const std::filesystem::path&)>;

// Brings the local instance up to this host's record and, for a library
// folder on a local drive, to that drive's kind, name and main-volume flag.
// Each field is set only when it differs. A failure to look up the drive
// is logged. The root must have a local instance.
void updateInstanceInfo(Node<RootNodeData> root, const DeviceIdentity& self);
void updateInstanceInfo(Node<RootNodeData> root, const DeviceIdentity& self, const DriveLookup& driveForPath);

} // namespace quillo
