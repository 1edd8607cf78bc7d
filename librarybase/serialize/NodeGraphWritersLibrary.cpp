// Writers of the library's root and the nodes of its installations and devices.
#include "librarybase/serialize/NodeGraphWriterTables.h"

namespace quillo {

void addLibraryNodeWriters(NodeGraphScope scope, NodeTypeWriterTable& table)
{
    graphwriter::addNodeWriters<RootNodeData, InstanceNodeData, DeviceNodeData, TrashCanNodeData, AutoImportNodeData>(scope, table);
}

} // namespace quillo
