#pragma once
// What resolving ambiguous changes needs of the library's storage: the
// catalog and its folder, and the storage operations on files.
#include <vector>

#include "filesystem/url/URLNode.h"
#include "librarybase/schema/NodeData.h"
#include "librarystorage/storage/FileDeletionMode.h"

namespace quillo {

class Library;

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
};

} // namespace quillo
