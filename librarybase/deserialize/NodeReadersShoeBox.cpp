// Readers of the shoe box and its folders, imports and keywords.
#include "librarybase/deserialize/detail/NodeReaderTemplates.h"

namespace quillo::graphreader {

void addShoeBoxNodeReaders(NodeGraphScope scope, NodeTypeReaderTable& table)
{
    addNodeReaders<ShoeBoxNodeData, ShoeBoxFolderNodeData, ImportNodeData, KeywordNodeData>(scope, table);
}

} // namespace quillo::graphreader
