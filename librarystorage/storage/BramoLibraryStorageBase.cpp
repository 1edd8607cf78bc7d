/*
 * The duplicate index is made at once, while the library may arrive later and the image cache may
 * never exist, so both accessors check their pointer and raise an error before they would
 * dereference null.
 */
#include "librarystorage/storage/BramoLibraryStorageBase.h"

#include <stdexcept>

#include "core/Assert.h"

namespace quillo {

BramoLibraryStorageBase::BramoLibraryStorageBase(std::unique_ptr<Library> library, std::shared_ptr<ImageCache> imageCache)
    : m_library(std::move(library)),
      m_duplicateDetector(std::make_unique<DuplicateDetector>()),
      m_imageCache(std::move(imageCache))
{}

ImageCache& BramoLibraryStorageBase::imageCache()
{
    if (!m_imageCache)
        throw std::runtime_error("The library storage has no image cache.");
    return *m_imageCache;
}

Library& BramoLibraryStorageBase::library()
{
    QUILLO_ASSERT(m_library, "Accessing the library of a storage that has none.");
    return *m_library;
}

} // namespace quillo
