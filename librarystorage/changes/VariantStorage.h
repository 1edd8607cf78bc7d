#pragma once
// What the variant checks need of a library's storage besides its catalog.
#include <cstdint>
#include <optional>
#include <vector>

#include "librarybase/schema/NodeData.h"
#include "librarystorage/storage/FileDeletionMode.h"

namespace quillo {

class Library;
class LibraryFeatures;

class VariantStorage {
public:
    virtual ~VariantStorage() = default;
    virtual Library& library() = 0;
    // XMP reads and sidecar writes; throws when the library has none.
    virtual LibraryFeatures& features() = 0;
    // The cached modification time of a file; none when nothing is known.
    virtual std::optional<std::int64_t> modifiedTime(Node<FileNodeData> file) = 0;
    // Checks the files against their content on disk and recomputes the
    // relations of their containers.
    virtual void checkForChanges(const std::vector<Node<FileNodeData>>& files) = 0;
    // Deletes the files; one whose content no longer has its expected weak
    // checksum (all zero: not checked) is refused.
    virtual void deleteFiles(const std::vector<Node<FileNodeData>>& files, FileDeletionMode mode,
                             const std::vector<FixedBytes<16>>& expectedWeakChecksums) = 0;
};

} // namespace quillo
