// Readers of events, the shoe box and its folders, files, imports and keywords.
#include "librarybase/deserialize/detail/NodeReaderTemplates.h"

namespace quillo::graphreader {

void addMediaNodeReaders(NodeGraphScope scope, NodeTypeReaderTable& table)
{
    addNodeReaders<EventNodeData, ShoeBoxNodeData, ShoeBoxFolderNodeData, FileNodeData, FileFamilyNodeData, ImportNodeData, KeywordNodeData>(scope, table);
}

} // namespace quillo::graphreader
