// Writers of groups, collections, export collections, exported files and saved searches.
#include "librarybase/serialize/NodeGraphWriterTables.h"

namespace quillo {

void addOrganisationNodeWriters(NodeGraphScope scope, NodeTypeWriterTable& table)
{
    graphwriter::addNodeWriters<GroupNodeData, CollectionNodeData, TaxonomyCollectionNodeData, ExportCollectionNodeData, ExportedFileNodeData, SearchResultNodeData>(scope, table);
}

} // namespace quillo
