#pragma once
// Walks over the whole catalog that change a file's memberships: a
// duplicate joins every set of files its original is in, and dropped files
// leave every place that names them.
#include <unordered_set>

#include "librarybase/store/Library.h"

namespace quillo {

// Adds `duplicate` to every set of files reachable from the root that
// holds `original` (collections, keyword items and suggestions, imports,
// edited-file sources, trash cans); containers that own files and single
// references (header images, relations, sidecars) are left alone.
void duplicateReferences(Node<FileNodeData> original, Node<FileNodeData> duplicate);

// Removes the files from every set and list reachable from the root, their
// own containers included, and clears every single reference to them.
void removeAllReferencesTo(Library& library, const std::unordered_set<std::uint64_t>& files);

} // namespace quillo
