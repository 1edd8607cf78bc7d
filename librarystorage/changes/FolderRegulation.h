#pragma once
// What change regulation needs, made from a loaded library's folder
// storage and caches: the last known file states, the storage for
// resolving, and the regulator's services (merging copied shoe-box folders,
// importing media files found at the root, relations of added files, the
// variant checks and the clean-up of edit copies).
#include <memory>

#include "librarystorage/changes/ChangeRegulator.h"
#include "librarystorage/changes/FolderResolutionStorage.h"
#include "librarystorage/changes/ImageCacheFileStates.h"
#include "librarystorage/changes/VariantFolderStorage.h"

namespace quillo {

class BramoLibraryStorageFolder;
class GlobalCache;
class ImageCache;
class ImportTransfers;
class LibraryFeatures;

class FolderRegulation {
public:
    // Nothing is owned; the global cache and features may be null (no
    // media file at the root is imported without a global cache).
    FolderRegulation(BramoLibraryStorageFolder& storage, ImageCache& imageCache, GlobalCache* globalCache,
                     ImportTransfers& transfers, LibraryFeatures* features);

    const KnownFileStates& fileStates() const { return m_fileStates; }
    ResolutionStorage& resolutionStorage() { return m_resolution; }
    RegulatorServices services();

private:
    BramoLibraryStorageFolder& m_storage;
    ImageCache& m_imageCache;
    GlobalCache* m_globalCache;
    ImportTransfers& m_transfers;
    LibraryFeatures* m_features;
    ImageCacheFileStates m_fileStates;
    FolderResolutionStorage m_resolution;
    VariantFolderStorage m_variants;
};

} // namespace quillo
