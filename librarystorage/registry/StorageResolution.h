#pragma once
// Resolving ambiguous folder changes on a loaded library's folder storage.
#include <functional>
#include "librarystorage/changes/ResolutionStorage.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"

namespace quillo::registry {

class StorageResolution final : public ResolutionStorage {
public:
    using MetadataOf = std::function<Metadata(Node<FileNodeData>)>;
    StorageResolution(BramoLibraryStorageFolder& storage, MetadataOf metadata);

    Library& library() override { return m_storage.library(); }
    URLNode basePath() const override { return m_storage.basePath(); }
    // Each file goes to the shoe-box folder of its capture date.
    void moveIntoShoeBox(const std::vector<Node<FileNodeData>>& files) override;
    Node<FileNodeData> duplicate(Node<FileNodeData> file) override;
    // Every mode goes through the library trash, so nothing is lost for good.
    void deleteFiles(const std::vector<Node<FileNodeData>>& files, FileDeletionMode mode,
                     const std::vector<FixedBytes<16>>& expectedWeakChecksums) override;

private:
    BramoLibraryStorageFolder& m_storage;
    MetadataOf m_metadata;
};

} // namespace quillo::registry
