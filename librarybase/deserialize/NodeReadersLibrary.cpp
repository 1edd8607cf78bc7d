// Readers of the library's root and the nodes of its installations and devices.
#include "librarybase/deserialize/detail/NodeReaderTemplates.h"

namespace quillo::graphreader {

void addLibraryNodeReaders(NodeGraphScope scope, NodeTypeReaderTable& table)
{
    addNodeReaders<RootNodeData, InstanceNodeData, DeviceNodeData, TrashCanNodeData, AutoImportNodeData>(scope, table);
}

} // namespace quillo::graphreader
