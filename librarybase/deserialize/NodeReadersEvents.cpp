// Readers of events, files and file families.
#include "librarybase/deserialize/detail/NodeReaderTemplates.h"

namespace quillo::graphreader {

void addEventsNodeReaders(NodeGraphScope scope, NodeTypeReaderTable& table)
{
    addNodeReaders<EventNodeData, FileNodeData, FileFamilyNodeData>(scope, table);
}

} // namespace quillo::graphreader
