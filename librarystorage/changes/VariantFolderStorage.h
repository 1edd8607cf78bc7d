#pragma once
// The variant checks' view of a folder library: its storage, its image
// cache for modification times and its library features.
#include "librarystorage/changes/VariantStorage.h"

namespace quillo {

class BramoLibraryStorageFolder;
class ImageCache;

class VariantFolderStorage final : public VariantStorage {
public:
    // Nothing is owned; the features may be null.
    VariantFolderStorage(BramoLibraryStorageFolder& storage, ImageCache& imageCache, LibraryFeatures* features)
        : m_storage(storage), m_imageCache(imageCache), m_features(features)
    {
    }

    Library& library() override;
    LibraryFeatures& features() override;
    std::optional<std::int64_t> modifiedTime(Node<FileNodeData> file) override;
    void checkForChanges(const std::vector<Node<FileNodeData>>& files) override;
    void deleteFiles(const std::vector<Node<FileNodeData>>& files, FileDeletionMode mode,
                     const std::vector<FixedBytes<16>>& expectedWeakChecksums) override;

private:
    BramoLibraryStorageFolder& m_storage;
    ImageCache& m_imageCache;
    LibraryFeatures* m_features;
};

} // namespace quillo
