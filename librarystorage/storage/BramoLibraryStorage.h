#pragma once
// The storage of one loaded library as the rest of the system reaches it:
// the library itself, its duplicate index and the operations that change
// what lies on disk together with the catalog. Operations in slot order.
#include "core/signal/Signal.h"

namespace quillo {

class Library;
class DuplicateDetector;

class BramoLibraryStorage {
public:
    virtual ~BramoLibraryStorage() = default;

    virtual Library& library() = 0;
    virtual DuplicateDetector& duplicateDetector() = 0;
    // Raised after files already lying in a container folder were added to it.
    virtual Signal<>& filesAddedSignal() = 0;

    // Ends the storage; unless noSave, a dirty catalog is written once more. Never throws.
    virtual void dispose(bool noSave) = 0;
    // Writes the catalog files when anything changed. Never throws.
    virtual void save() = 0;
};

} // namespace quillo
