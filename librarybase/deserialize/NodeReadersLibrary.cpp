// Readers of the nodes of the library's installations and devices.
#include "librarybase/deserialize/detail/NodeReaderTemplates.h"

namespace quillo::graphreader {

void addLibraryNodeReaders(NodeGraphScope scope, NodeTypeReaderTable& table)
{
    addNodeReaders<InstanceNodeData, DeviceNodeData, TrashCanNodeData, AutoImportNodeData>(scope, table);
}

} // namespace quillo::graphreader
