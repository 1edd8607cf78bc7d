#pragma once
// The part of a library storage that does not depend on the folder layout:
// the library, the duplicate index and the added-files signal.
#include <memory>

#include "librarybase/search/DuplicateDetector.h"
#include "librarybase/store/Library.h"
#include "librarystorage/storage/BramoLibraryStorage.h"

namespace quillo {

class BramoLibraryStorageBase : public BramoLibraryStorage {
public:
    explicit BramoLibraryStorageBase(std::unique_ptr<Library> library);

    // Internal error before a library was attached.
    Library& library() override;
    bool hasLibrary() const { return m_library != nullptr; }
    DuplicateDetector& duplicateDetector() override { return *m_duplicateDetector; }
    Signal<>& filesAddedSignal() override { return m_filesAddedSignal; }

protected:
    std::unique_ptr<Library> m_library;
    std::unique_ptr<DuplicateDetector> m_duplicateDetector;
    Signal<> m_filesAddedSignal;
};

} // namespace quillo
