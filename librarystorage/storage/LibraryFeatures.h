#pragma once
// What the folder storage asks of the library features: one small
// interface, implemented there.
#include "library/relations/FileRelationComputation.h"
#include "librarybase/store/Library.h"

namespace quillo {

class LibraryFeatures {
public:
    virtual ~LibraryFeatures() = default;
    // Recomputes the file relations among the files of an event or shoe-box folder.
    virtual void computeFileRelations(RuntimeNodeID container, FileRelationComputationMode mode) = 0;
};

} // namespace quillo
