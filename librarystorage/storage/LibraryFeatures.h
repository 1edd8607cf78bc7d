#pragma once
// What the folder storage asks of the library features: one small
// interface, implemented there.
#include <stdexcept>

#include "base/metadata/XMPWriter.h"
#include "library/relations/FileRelationComputation.h"
#include "librarybase/store/Library.h"

namespace quillo {

class LibraryFeatures {
public:
    virtual ~LibraryFeatures() = default;
    // Recomputes the file relations among the files of an event or shoe-box folder.
    virtual void computeFileRelations(RuntimeNodeID container, FileRelationComputationMode mode) = 0;

    // Variant detection; named apart from the free functions an
    // implementation calls. The file's full XMP fields, its sidecar's winning.
    virtual XMPFields readXMPFields(Node<FileNodeData> /*file*/)
    {
        throw std::runtime_error("The library features read no XMP metadata");
    }
    // Merges the fields into the file's XMP sidecar, made when missing, and
    // has the sidecar checked for changes.
    virtual void mergeIntoXMPSidecar(Node<FileNodeData> /*file*/, const XMPFields& /*fields*/)
    {
        throw std::runtime_error("The library features write no XMP sidecars");
    }
    // The file's XMP sidecar; with `create` a missing one is made. Null
    // when there is none.
    virtual Node<FileNodeData> sidecarOf(Node<FileNodeData> /*file*/, bool /*create*/)
    {
        throw std::runtime_error("The library features keep no XMP sidecars");
    }
    // Writes the document IDs the file lacks into its sidecar.
    virtual void giveDocumentIDs(Node<FileNodeData> /*file*/)
    {
        throw std::runtime_error("The library features write no XMP sidecars");
    }
    virtual void addFileRelation(Node<FileNodeData> /*from*/, Node<FileNodeData> /*to*/, FileRelation /*relation*/)
    {
        throw std::runtime_error("The library features record no file relations");
    }
};

} // namespace quillo
