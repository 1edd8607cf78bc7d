#pragma once
// The relation computation's reads served by a library's image cache, the
// XMP sidecar's values first where the computation asks for them.
#include "library/relations/FileRelationSources.h"
#include "library/sidecar/SidecarMetadata.h"

namespace quillo {

class CachedFileRelationSources : public FileRelationSources {
public:
    // None is owned.
    CachedFileRelationSources(Library& library, DuplicateDetector& detector, ImageCache& cache)
        : m_library(library), m_detector(detector), m_metadata(cache)
    {
    }

    Library& library() override { return m_library; }
    DuplicateDetector& duplicateDetector() override { return m_detector; }

    std::uint32_t loadWeakImageID(Node<FileNodeData> file) override;
    CachedDocumentIDs loadDocumentIDs(Node<FileNodeData> file) override;
    MetadataBytes16 loadOriginalDocumentIDWithSidecar(Node<FileNodeData> file) override;
    EditIdentity loadEditIdentityWithSidecar(Node<FileNodeData> file) override;
    Metadata loadMetadataWithSidecar(Node<FileNodeData> file) override;

private:
    Library& m_library;
    DuplicateDetector& m_detector;
    SidecarMetadata m_metadata;
};

} // namespace quillo
