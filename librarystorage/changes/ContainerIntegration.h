#pragma once
// Takes a folder that carries an event's or a shoe-box folder's own catalog
// file into the library, reading its nodes under fresh IDs where the
// library already uses theirs.
#include "librarystorage/changes/DetectedChange.h"
#include "librarystorage/changes/ResolutionStorage.h"

namespace quillo {

// `owner` is the container the folder lies in. A file the library still
// knows, lying exactly where the folder puts it, keeps its known node. A
// shoe-box folder found in a scanned folder dissolves into it (its files
// join the scanned folder and its catalog file goes); the result is then
// the scanned folder. Throws, changing nothing, when the catalog already
// holds the folder's place, and for a catalog file that cannot be read.
Node<EventNodeData> integrateEventIntoLibrary(ResolutionStorage& storage, URLNode folder, const FolderOwner& owner);
Node<ShoeBoxFolderNodeData> integrateShoeBoxIntoLibrary(ResolutionStorage& storage, URLNode folder,
                                                        const FolderOwner& owner);

} // namespace quillo
