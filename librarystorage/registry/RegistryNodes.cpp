/*
 * Answers small questions about a loaded library by walking its nodes or asking its storage parts.
 * Lists are returned as copies, so callers can go on using them while the node sets change. A
 * library may lack folder storage or revision history, and the functions that need either one have
 * a fallback for that.
 */
#include "librarystorage/registry/RegistryNodes.h"

#include <algorithm>

#include "librarybase/rules/NodeQueries.h"
#include "librarybase/store/Library.h"
#include "librarybase/search/DuplicateDetector.h"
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
        // An instance without a device gets the zero host id and is dropped with those whose
        // device carries none.
        HostID host = device ? device.hostID() : HostID{};
        if (host != HostID{})
            hosts.push_back(host);
    }
    // unique only removes neighbours that are equal, so the sort must come first: B, A, B becomes
    // A, B, B and then A, B.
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

std::vector<Node<FileNodeData>> filesOf(Library& library)
{
    std::vector<Node<FileNodeData>> files;
    for (Node<FileNodeData> file : allFiles(library))
        files.push_back(file);
    return files;
}

std::vector<Node<FileNodeData>> filesWithChecksum(LibraryPayload& library, const FixedBytes<28>& checksum)
{
    std::vector<Node<FileNodeData>> files;
    // An all-zero checksum finds nothing; otherwise the walk below would match all files whose
    // checksum field is still zero.
    if (checksum == FixedBytes<28>{})
        return files;
    if (BramoLibraryStorageFolder* storage = library.storage()) {
        for (Node<FileNodeData> file : storage->duplicateDetector().getFiles(checksum))
            files.push_back(file);
        return files;
    }
    // Without storage there is no index to ask, so this costs one pass over the whole library per
    // call.
    for (Node<FileNodeData> file : allFiles(library.library())) {
        if (file.checksum() == checksum)
            files.push_back(file);
    }
    return files;
}

RevisionID headOf(LibraryPayload& library)
{
    FolderLibraryRevStorage* revisions = library.revStorage();
    return revisions ? revisions->head() : RevisionID{};
}

} // namespace quillo::registry
