/*
 * Serialises the shared graph under a root into one flat vector, after a first walk over the shoe
 * box folders and events that counts files to size it.
 */
#include "librarystorage/revisions/LibrarySnapshot.h"

#include <cstdint>

#include "librarybase/serialize/NodeGraphSerializer.h"
#include "librarybase/store/Library.h"

namespace quillo {

namespace {

std::uint64_t countFiles(Node<RootNodeData> root)
{
    std::uint64_t count = 0;
    if (const auto shoeBox = root.shoeBox())
        shoeBox.folders().get().forEach(
            [&](Node<ShoeBoxFolderNodeData> folder) { count += folder.files().get().count(); });
    root.events().get().forEach([&](Node<EventNodeData> event) { count += event.files().get().count(); });
    return count;
}

} // namespace

std::vector<SerializedNode> snapshotRecords(Node<RootNodeData> root)
{
    std::vector<SerializedNode> nodes;
    // Ten counted files reserve room for 20 records; more would still fit, by reallocation.
    nodes.reserve(2 * countFiles(root));
    serializeNodeGraph(nodes, root);
    return nodes;
}

} // namespace quillo
