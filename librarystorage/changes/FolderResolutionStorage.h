#pragma once
// Regulating and resolving changes over a library's folder storage: file
// and container operations go to the storage, shoe-box places come from
// the capture dates in the library's image cache.
#include "librarystorage/changes/ResolutionStorage.h"

namespace quillo {

class BramoLibraryStorageFolder;
class ImageCache;

class FolderResolutionStorage final : public ResolutionStorage {
public:
    // Without a cache every file counts as undated.
    FolderResolutionStorage(BramoLibraryStorageFolder& storage, ImageCache* cache, LibraryFeatures* features = nullptr)
        : m_storage(storage), m_cache(cache), m_features(features)
    {
    }

    Library& library() override;
    URLNode basePath() const override;
    void moveIntoShoeBox(const std::vector<Node<FileNodeData>>& files) override;
    Node<FileNodeData> duplicate(Node<FileNodeData> file) override;
    // All files are tried; one exception at the end names each refused or
    // failed file ("path: message", one line each).
    void deleteFiles(const std::vector<Node<FileNodeData>>& files, FileDeletionMode mode,
                     const std::vector<FixedBytes<16>>& expectedWeakChecksums) override;
    void storeCatalogFile(Node<EventNodeData> event) override;
    void storeCatalogFile(Node<ShoeBoxFolderNodeData> folder) override;
    void moveTo(const std::vector<Node<FileNodeData>>& files, Node<EventNodeData> event) override;
    void moveTo(const std::vector<Node<FileNodeData>>& files, Node<ShoeBoxFolderNodeData> folder) override;
    void deleteEvent(Node<EventNodeData> event) override;
    void moveToUserTrash(URLNode item) override;
    LibraryFeatures* features() override { return m_features; }

private:
    BramoLibraryStorageFolder& m_storage;
    ImageCache* m_cache;
    LibraryFeatures* m_features;
};

} // namespace quillo
