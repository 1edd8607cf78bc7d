#pragma once
// What regulating and resolving changes needs of the library's storage: the
// catalog and its folder, and the storage operations on files and
// containers.
#include <vector>

#include "filesystem/url/URLNode.h"
#include "librarybase/schema/NodeData.h"
#include "librarystorage/storage/FileDeletionMode.h"

namespace quillo {

class Library;
class LibraryFeatures;

class ResolutionStorage {
public:
    virtual ~ResolutionStorage() = default;
    virtual Library& library() = 0;
    virtual URLNode basePath() const = 0;
    // Moves the files into the shoe-box folders chosen for them.
    virtual void moveIntoShoeBox(const std::vector<Node<FileNodeData>>& files) = 0;
    // A new node in the file's container with a copy of its file at a free
    // name beside it.
    virtual Node<FileNodeData> duplicate(Node<FileNodeData> file) = 0;
    // Deletes the files; one whose content no longer has its expected weak
    // checksum (all zero: not checked) is refused.
    virtual void deleteFiles(const std::vector<Node<FileNodeData>>& files, FileDeletionMode mode,
                             const std::vector<FixedBytes<16>>& expectedWeakChecksums) = 0;

    // Writes the container's catalog file now.
    virtual void storeCatalogFile(Node<EventNodeData> event) = 0;
    virtual void storeCatalogFile(Node<ShoeBoxFolderNodeData> folder) = 0;
    // Moves the files into the container, on disk and in the catalog.
    virtual void moveTo(const std::vector<Node<FileNodeData>>& files, Node<EventNodeData> event) = 0;
    virtual void moveTo(const std::vector<Node<FileNodeData>>& files, Node<ShoeBoxFolderNodeData> folder) = 0;
    // The event with its files into the library trash.
    virtual void deleteEvent(Node<EventNodeData> event) = 0;
    // A file or folder on disk into the user's trash.
    virtual void moveToUserTrash(URLNode item) = 0;
    // The library features, when the library has them.
    virtual LibraryFeatures* features() { return nullptr; }
};

} // namespace quillo
