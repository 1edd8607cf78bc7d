// Readers of export collections, exported files, saved searches, file relations and edited files.
#include "librarybase/deserialize/detail/NodeReaderTemplates.h"

namespace quillo::graphreader {

void addExportsNodeReaders(NodeGraphScope scope, NodeTypeReaderTable& table)
{
    addNodeReaders<ExportCollectionNodeData, ExportedFileNodeData, SearchResultNodeData, FileRelationNodeData, EditedFileNodeData>(scope, table);
}

} // namespace quillo::graphreader
