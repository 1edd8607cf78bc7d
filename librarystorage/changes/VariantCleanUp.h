#pragma once
// Edit copies left as they were made are deleted when a library's change
// handling ends.
#include "librarystorage/changes/VariantStorage.h"

namespace quillo {

// The first edited-file entry of the root under the key; null when none.
Node<EditedFileNodeData> firstEntry(Node<RootNodeData> root, const NodeID& key);

// Over the edited-file entries of the root: a copy that is no temporary
// edit copy any more loses its entries; one that changed without being
// materialized becomes an ordinary, visible image and keeps its entry; an
// unchanged one goes to the user's trash with its sidecar and loses its
// entries. A failed deletion is logged; nothing is thrown for it.
void cleanUpEditedFiles(VariantStorage& storage);

} // namespace quillo
