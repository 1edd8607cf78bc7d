#pragma once
// Whole catalog files: the summary line, then one tag per node of the top
// node's graph in the catalog scope.
#include "librarybase/node/Node.h"
#include "librarybase/schema/NodeData.h"
#include "librarybase/serialize/sdlang/CatalogSummary.h"
#include "librarybase/serialize/sdlang/OutputSink.h"

namespace quillo {

// The summary of the library file, an event file and a shoe-box-folder
// file. Throws the node store's error for a node without URL; nothing has
// been written then.
CatalogSummary catalogSummary(Node<RootNodeData> root);
CatalogSummary catalogSummary(Node<EventNodeData> event);
CatalogSummary catalogSummary(Node<ShoeBoxFolderNodeData> folder);

// Writes the whole file text into `output` (the caller flushes it). Failures
// of the output and of the graph walk propagate; records already written stay.
void serializeNodeGraphToSDLang(OutputSink& output, Node<RootNodeData> root);
void serializeNodeGraphToSDLang(OutputSink& output, Node<EventNodeData> event);
void serializeNodeGraphToSDLang(OutputSink& output, Node<ShoeBoxFolderNodeData> folder);

} // namespace quillo
