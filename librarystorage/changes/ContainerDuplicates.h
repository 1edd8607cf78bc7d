#pragma once
// A copied event or shoe-box folder in the catalog: kept as a container of
// its own whose files share their originals' memberships, or folded back
// into the original.
#include "librarystorage/changes/ResolutionStorage.h"

namespace quillo {

// The container for the copy at `location`: the one already there, or a
// new one with the original's data and a duplicate of each of its files
// (files with an absolute path have none), whose catalog file is written at
// once. A copy outside the library folder is marked referenced. Throws when
// another kind of node holds the place.
Node<EventNodeData> keepAsDuplicate(ResolutionStorage& storage, Node<EventNodeData> original, URLNode location);
Node<ShoeBoxFolderNodeData> keepAsDuplicate(ResolutionStorage& storage, Node<ShoeBoxFolderNodeData> original,
                                            URLNode location);

// Folds the clone into the original: a file the original lacks (no file of
// the same path and content) moves into it; one whose original is missing
// on disk goes back to the original's place; the others are dropped. An
// event clone then goes to the library trash with what is left in it. A
// shoe-box clone leaves the catalog; its catalog file and the files it
// dropped go to the user's trash, while files the catalog does not know
// stay on disk with their folders.
void mergeBack(ResolutionStorage& storage, Node<EventNodeData> original, Node<EventNodeData> clone);
void mergeBack(ResolutionStorage& storage, Node<ShoeBoxFolderNodeData> original, Node<ShoeBoxFolderNodeData> clone);
// A copied shoe-box folder: kept as a duplicate, then merged back.
void mergeBack(ResolutionStorage& storage, Node<ShoeBoxFolderNodeData> original, URLNode location);

} // namespace quillo
