// Readers of groups, collections and taxonomy collections.
#include "librarybase/deserialize/detail/NodeReaderTemplates.h"

namespace quillo::graphreader {

void addCollectionsNodeReaders(NodeGraphScope scope, NodeTypeReaderTable& table)
{
    addNodeReaders<GroupNodeData, CollectionNodeData, TaxonomyCollectionNodeData>(scope, table);
}

} // namespace quillo::graphreader
