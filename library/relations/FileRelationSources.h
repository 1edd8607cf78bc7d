#pragma once
// What the relation computation reads besides the node graph: the library,
// its duplicate index, and the cached metadata of its files (the image
// cache, and for the edit step the XMP sidecar before the file). Every
// metadata read may throw; the computation handles each failure.
#include <cstdint>
#include <string>

#include "filesystem/metadata/ExtendedMetadataFields.h"
#include "filesystem/metadata/Metadata.h"
#include "librarybase/schema/NodeData.h"

namespace quillo {

class Library;
class DuplicateDetector;

// The document identity of a file as the image cache holds it.
struct CachedDocumentIDs {
    MetadataBytes16 documentID{};
    MetadataBytes16 originalDocumentID{};
};

// The edit identity of a file, read sidecar first.
struct EditIdentity {
    MetadataBytes16 documentID{};
    MetadataBytes16 instanceID{};
    MetadataBytes16 derivedFrom{};
    std::string renditionClass;
};

class FileRelationSources {
public:
    virtual ~FileRelationSources() = default;

    virtual Library& library() = 0;
    virtual DuplicateDetector& duplicateDetector() = 0;

    // From the image cache.
    virtual std::uint32_t loadWeakImageID(Node<FileNodeData> file) = 0;
    virtual CachedDocumentIDs loadDocumentIDs(Node<FileNodeData> file) = 0;

    // Sidecar first, then the file.
    virtual MetadataBytes16 loadOriginalDocumentIDWithSidecar(Node<FileNodeData> file) = 0;
    virtual EditIdentity loadEditIdentityWithSidecar(Node<FileNodeData> file) = 0;
    virtual Metadata loadMetadataWithSidecar(Node<FileNodeData> file) = 0;
};

} // namespace quillo
