// Readers of groups, collections, export collections, exported files, saved searches, file relations and edited files.
#include "librarybase/deserialize/detail/NodeReaderTemplates.h"

namespace quillo::graphreader {

void addOrganisationNodeReaders(NodeGraphScope scope, NodeTypeReaderTable& table)
{
    addNodeReaders<GroupNodeData, CollectionNodeData, TaxonomyCollectionNodeData, ExportCollectionNodeData, ExportedFileNodeData, SearchResultNodeData, FileRelationNodeData, EditedFileNodeData>(scope, table);
}

} // namespace quillo::graphreader
