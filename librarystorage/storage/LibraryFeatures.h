#pragma once
// What the folder storage asks of the library features: one small
// interface, implemented there.
#include <cstdint>

#include "librarybase/store/Library.h"

namespace quillo {

enum class FileRelationComputationMode : std::int32_t {
    none = 0,
    determineSidecars = 1,
    determineEdits = 2,
    fullAdditive = 3,
    purgeOutdated = 4,
    full = 7,
};

class LibraryFeatures {
public:
    virtual ~LibraryFeatures() = default;
    // Recomputes the file relations among the files of an event or shoe-box folder.
    virtual void computeFileRelations(RuntimeNodeID container, FileRelationComputationMode mode) = 0;
};

} // namespace quillo
