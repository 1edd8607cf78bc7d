#include "librarystorage/registry/RegistryNodes.h"

#include <algorithm>

#include "librarybase/store/Library.h"
#include "librarystorage/revisions/FolderLibraryRevStorage.h"

namespace quillo::registry {

std::vector<Node<InstanceNodeData>> instancesOf(Library& library)
{
    std::vector<Node<InstanceNodeData>> instances;
    library.rootNode().instances().get().forEach(
        [&](Node<InstanceNodeData> instance) { instances.push_back(instance); });
    return instances;
}

Node<InstanceNodeData> instanceWithID(Library& library, const NodeID& id)
{
    for (Node<InstanceNodeData> instance : instancesOf(library)) {
        if (library.getNodeID(instance.runtimeID()) == id)
            return instance;
    }
    return {};
}

std::vector<HostID> instanceHosts(Library& library)
{
    std::vector<HostID> hosts;
    for (Node<InstanceNodeData> instance : instancesOf(library)) {
        auto device = instance.device();
        HostID host = device ? device.hostID() : HostID{};
        if (host != HostID{})
            hosts.push_back(host);
    }
    std::sort(hosts.begin(), hosts.end());
    hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
    return hosts;
}

FolderStorageOrganizeMode organizeModeOf(LibraryPayload& library)
{
    if (BramoLibraryStorageFolder* storage = library.storage())
        return storage->organizeMode();
    return library.isActive() ? FolderStorageOrganizeMode::normal : FolderStorageOrganizeMode::noAutoOrganize;
}

RevisionID headOf(LibraryPayload& library)
{
    FolderLibraryRevStorage* revisions = library.revStorage();
    return revisions ? revisions->head() : RevisionID{};
}

} // namespace quillo::registry
