#pragma once
// Small readings of a loaded library that the registry's peer-facing work
// shares: its instances, its organise mode and its HEAD.
#include <vector>
#include "librarybase/node/NodeID.h"
#include "librarybase/pairing/DeviceRecords.h"
#include "librarybase/revision/RevisionID.h"
#include "librarybase/schema/NodeData.h"
#include "librarystorage/registry/LibraryPayload.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"

namespace quillo::registry {

// The root's instances in set order, this device's own included.
std::vector<Node<InstanceNodeData>> instancesOf(Library& library);
// The instance with that id among the root's instances; null when none.
Node<InstanceNodeData> instanceWithID(Library& library, const NodeID& id);
// Host ids of the devices of the root's instances: sorted, unique, no all-zero id.
std::vector<HostID> instanceHosts(Library& library);
// A library without folder storage counts as organised exactly when it is active.
FolderStorageOrganizeMode organizeModeOf(LibraryPayload& library);
// Every file of the library as quillo::allFiles walks them, taken at once
// so that the caller may wait between them.
std::vector<Node<FileNodeData>> filesOf(Library& library);
// The library's files with that strong checksum, through its duplicate index
// when it has one, else by walking its shoe box and events.
std::vector<Node<FileNodeData>> filesWithChecksum(LibraryPayload& library, const FixedBytes<28>& checksum);
// All zero for a library without revision history.
RevisionID headOf(LibraryPayload& library);

} // namespace quillo::registry
