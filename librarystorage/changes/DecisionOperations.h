#pragma once
// The disk and catalog operations by which ambiguous changes are settled.
// None of them ever replaces an item on disk.
#include <chrono>
#include <string>

#include "librarystorage/changes/ResolutionStorage.h"

namespace quillo {

// Moves the found file back to the place the catalog gives the node,
// creating missing folders. When that place is taken, throws and leaves
// the file where it was found.
void moveBackToSource(Node<FileNodeData> original, URLNode currentLocation);

// A catalogued duplicate beside the original, holding the found file.
Node<FileNodeData> moveBackToSourceAsDuplicate(ResolutionStorage& storage, Node<FileNodeData> original,
                                               URLNode currentLocation);

// Catalog only: the file node now lies at the current location in target.
void keepInTarget(Library& library, Node<FileNodeData> file, URLNode currentLocation,
                  Node<ShoeBoxFolderNodeData> target);
// Catalog only: a new node copied from the file's record at the current
// location; the existing file node there, or null when another node is.
Node<FileNodeData> keepInTargetAsDuplicate(Library& library, Node<FileNodeData> file, URLNode currentLocation,
                                           Node<ShoeBoxFolderNodeData> target);

// The lost-and-found folder name for an item whose parent folder is
// `parent`, moved at the given local time.
std::string lostAndFoundFolderName(URLNode basePath, URLNode parent, const std::tm& localTime);
// The first free form of the name: "notes.txt", "notes (1).txt", ...
std::string numberedName(const std::string& name, int number);

// Moves a file or folder into lost-and-found under a free name and returns
// its new place.
URLNode moveToLostAndFound(URLNode basePath, URLNode currentLocation);

// A returned folder whose place the catalog holds moves to a free name.
URLNode makeUnique(Library& library, URLNode location);

} // namespace quillo
