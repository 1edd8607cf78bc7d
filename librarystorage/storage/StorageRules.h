#pragma once
// Which instances of a library hold the files of each event and shoe-box
// folder, from each instance's sync limit, and the runtime flags that record
// it for this instance and the others.
#include <cstdint>
#include <unordered_map>

#include "librarybase/node/DateTime.h"
#include "librarybase/store/Library.h"

namespace quillo {

class BramoLibraryStorageFolder;

// Running size totals of the containers, newest first, by runtime id. A
// container without an entry counts as the largest size.
using ContainerSizes = std::unordered_map<std::uint64_t, std::uint64_t>;

// Whether the instance should hold the container's files. `sizes` may be null.
bool matchesStorageRules(Node<EventNodeData> event, BramoLibraryStorageFolder& storage, Node<InstanceNodeData> instance,
                         const ContainerSizes* sizes);
bool matchesStorageRules(Node<ShoeBoxFolderNodeData> folder, BramoLibraryStorageFolder& storage,
                         Node<InstanceNodeData> instance, const ContainerSizes* sizes);

// The earliest capture time of the folder's files in its own zone; 1 January
// of year 1 when no file has one. Unreadable files do not count.
DateTime determineShoeBoxFolderDate(BramoLibraryStorageFolder& storage, Node<ShoeBoxFolderNodeData> folder);

// For each container, the sum of its own and every newer container's file sizes.
ContainerSizes computeCummulativeContainerSizes(BramoLibraryStorageFolder& storage);

// Sets storeLocally, storeRemotely and remoteInstances of every event and
// shoe-box folder.
void updateLocalStorageFlags(BramoLibraryStorageFolder& storage);

} // namespace quillo
