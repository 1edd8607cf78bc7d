#pragma once
// What the folder storage asks of the library features: one small
// interface, implemented there.
#include "library/relations/FileRelationComputation.h"
#include "library/relations/FileRelations.h"
#include "librarybase/store/Library.h"

namespace quillo {

class LibraryFeatures {
public:
    virtual ~LibraryFeatures() = default;
    // Recomputes the file relations among the files of an event or shoe-box folder.
    virtual void computeFileRelations(RuntimeNodeID container, FileRelationComputationMode mode) = 0;
    // Files a relation between two files of the library (an edit and its
    // source), merging their families as needed.
    virtual FileRelationNode addRelation(FileNode from, FileNode to, FileRelation relation)
    {
        return quillo::addRelation(Library::forNode(from.runtimeID()), from, to, relation);
    }
};

} // namespace quillo
