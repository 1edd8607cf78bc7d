#pragma once
// Keeping references to file nodes consistent when files leave the library
// or are merged with a copy of the same content. Both walks follow the node
// fields the schema declares, in declaration order, and change the graph
// only through tracked field writes.
#include <vector>

#include "librarybase/store/Library.h"

namespace quillo {

// Removes the files from every set, list and multi-map reachable from the
// root (their own containers' files too) and clears every single field
// that names one of them. Each node is walked once, its children before
// its fields are cleaned. The file nodes stay in the store, unowned.
void removeAllReferencesTo(Library& library, const std::vector<Node<FileNodeData>>& files);

// Adds target to every non-owning file set reachable from the root through
// container fields that holds source (collections, keywords, imports, edit
// records). Owning sets and single fields are left alone.
void duplicateAssociativeReferencesTo(Library& library, Node<FileNodeData> source, Node<FileNodeData> target);

} // namespace quillo
