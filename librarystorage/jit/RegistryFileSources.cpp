/*
 * Answers the handler's two questions from the loaded libraries: where an available local file
 * lies, and which library instances could supply it. Nothing is stored between calls, so each
 * answer reflects the registry at that moment.
 */
#include "librarystorage/jit/RegistryFileSources.h"

#include "librarybase/store/Library.h"
#include "librarystorage/registry/LocalLibraryRegistry.h"
#include "librarystorage/registry/RegistryNodes.h"

namespace quillo::jit {

std::optional<URL> RegistryFileSources::lookupAvailableFile(const NodeID& fileID, const StrongChecksum& checksum)
{
    const URLNode found = m_registry.lookupAvailableFile(fileID, checksum);
    if (found.isNull())
        return std::nullopt;
    return found.url();
}

// Gives one entry for each loaded library that knows the node, so a file known to two libraries
// yields two holders. A missing file still counts, with presentHere false, because its other
// instances may have it.
std::vector<FileHolder> RegistryFileSources::holdersOf(const NodeID& fileID)
{
    std::vector<FileHolder> holders;
    for (const registry::PayloadRef& payload : m_registry.loadedPayloads()) {
        Library& library = payload->library();
        Node<FileNodeData> file = library.getNode<FileNodeData>(fileID);
        if (!file)
            continue;
        const Node<InstanceNodeData> own = library.rootNode().instance();
        FileHolder holder;
        // Without an instance of its own the library gets an empty id here.
        holder.ownInstance = own ? library.getNodeID(own.runtimeID()) : NodeID();
        holder.presentHere = !file.localFlags().missing();
        for (Node<InstanceNodeData> instance : registry::instancesOf(library)) {
            if (instance == own)
                continue;
            // The instance's own host id: an instance need not have a Device node.
            holder.otherInstances.push_back(RemoteInstance{library.getNodeID(instance.runtimeID()), instance.hostID()});
        }
        holders.push_back(std::move(holder));
    }
    return holders;
}

} // namespace quillo::jit
