#include "librarystorage/storage/BramoLibraryStorageBase.h"

#include "core/Assert.h"

namespace quillo {

BramoLibraryStorageBase::BramoLibraryStorageBase(std::unique_ptr<Library> library)
    : m_library(std::move(library)), m_duplicateDetector(std::make_unique<DuplicateDetector>())
{}

Library& BramoLibraryStorageBase::library()
{
    QUILLO_ASSERT(m_library, "Accessing the library of a storage that has none.");
    return *m_library;
}

} // namespace quillo
