#pragma once
// The part of a library storage that does not depend on the folder layout:
// the library, the duplicate index and the added-files signal.
#include <memory>

#include "librarybase/search/DuplicateDetector.h"
#include "librarybase/store/Library.h"
#include "librarystorage/storage/BramoLibraryStorage.h"

namespace quillo {

class ImageCache;

class BramoLibraryStorageBase : public BramoLibraryStorage {
public:
    explicit BramoLibraryStorageBase(std::unique_ptr<Library> library, std::shared_ptr<ImageCache> imageCache = {});

    // Internal error before a library was attached.
    Library& library() override;
    bool hasLibrary() const { return m_library != nullptr; }
    DuplicateDetector& duplicateDetector() override { return *m_duplicateDetector; }
    // The library's cache of metadata and thumbnails; throws when the storage has none.
    ImageCache& imageCache();
    bool hasImageCache() const { return m_imageCache != nullptr; }
    Signal<>& filesAddedSignal() override { return m_filesAddedSignal; }

protected:
    std::unique_ptr<Library> m_library;
    std::unique_ptr<DuplicateDetector> m_duplicateDetector;
    std::shared_ptr<ImageCache> m_imageCache;
    Signal<> m_filesAddedSignal;
};

} // namespace quillo
