// The reader of the library's root in the local scope.
#include "librarybase/deserialize/detail/NodeReaderTemplates.h"

namespace quillo::graphreader {

void addLocalRootNodeReader(NodeTypeReaderTable& table)
{
    table[nodeTypeIndex<RootNodeData>] = &nodeTypeReader<RootNodeData, NodeGraphScope::local>();
}

} // namespace quillo::graphreader
