// The reader of the library's root in the shared scope.
#include "librarybase/deserialize/detail/NodeReaderTemplates.h"

namespace quillo::graphreader {

void addSharedRootNodeReader(NodeTypeReaderTable& table)
{
    table[nodeTypeIndex<RootNodeData>] = &nodeTypeReader<RootNodeData, NodeGraphScope::shared>();
}

} // namespace quillo::graphreader
