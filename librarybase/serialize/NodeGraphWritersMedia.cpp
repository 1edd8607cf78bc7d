// Writers of events, the shoe box and its folders, files, imports and keywords.
#include "librarybase/serialize/NodeGraphWriterTables.h"

namespace quillo {

void addMediaNodeWriters(NodeGraphScope scope, NodeTypeWriterTable& table)
{
    graphwriter::addNodeWriters<EventNodeData, ShoeBoxNodeData, ShoeBoxFolderNodeData, FileNodeData, ImportNodeData, KeywordNodeData>(scope, table);
}

} // namespace quillo
