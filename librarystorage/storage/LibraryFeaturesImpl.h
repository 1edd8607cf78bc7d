#pragma once
// The library features of a loaded library: file relations and keywords
// computed from its image cache and its files' XMP sidecars.
#include "librarystorage/storage/BramoLibraryStorage.h"
#include "librarystorage/storage/LibraryFeatures.h"

namespace quillo {

class ImageCache;

class LibraryFeaturesImpl final : public LibraryFeatures {
public:
    // Neither is owned; both outlive this object.
    LibraryFeaturesImpl(BramoLibraryStorage& storage, ImageCache& cache) : m_storage(storage), m_cache(cache) {}

    // Never throws; failures are logged.
    void computeFileRelations(RuntimeNodeID container, FileRelationComputationMode mode) override;
    // Both files must belong to the storage's library.
    FileRelationNode addRelation(FileNode from, FileNode to, FileRelation relation) override;

    // Every event and shoe-box folder. Never throws.
    void computeAllFileRelations(FileRelationComputationMode mode);
    // Rebuilds the keyword tree from the cached keyword texts. Never throws.
    void refreshKeywords();

private:
    BramoLibraryStorage& m_storage;
    ImageCache& m_cache;
};

} // namespace quillo
