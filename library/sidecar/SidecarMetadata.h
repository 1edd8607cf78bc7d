#pragma once
// A library file's cached metadata read with its XMP sidecar's values
// taking precedence. The sidecar of "IMG_1.CR2" is a file "IMG_1.xmp"
// (exact case, lower-case extension) that a sidecar relation links to;
// other related names are ignored. Reads go through the library's image
// cache under the files' NodeIDs and may throw its errors.
#include <string>
#include <string_view>

#include "filesystem/metadata/ExtendedMetadataFields.h"
#include "filesystem/metadata/Metadata.h"
#include "librarybase/schema/NodeData.h"

namespace quillo {

class ImageCache;

// The last related file named like the file's sidecar, or null. Never
// creates anything.
Node<FileNodeData> findXMPSidecar(Node<FileNodeData> file);

// The user's keywords decided by the sidecar's text, the suggested ones
// (after the file's first double NUL) by the file's own text.
std::string mergeSidecarKeywords(std::string_view fileKeywords, std::string_view sidecarKeywords);

class SidecarMetadata {
public:
    explicit SidecarMetadata(ImageCache& cache) : m_cache(cache) {}

    ImageCache& cache() { return m_cache; }

    // The file's own cached records (loaded from its read URL when missing).
    Metadata loadMetadata(Node<FileNodeData> file);
    ExtendedMetadataFields loadExtendedMetadata(Node<FileNodeData> file);

    // The file's record with the sidecar's laid over it.
    Metadata loadMetadataWithSidecar(Node<FileNodeData> file);

    // The sidecar's value when it has one that is not all zero (not empty
    // for texts), else the file's; the file is read only when needed.
    MetadataBytes16 loadWithSidecar(Node<FileNodeData> file, MetadataBytes16 ExtendedMetadataFields::*field);
    std::string loadTextWithSidecar(Node<FileNodeData> file, std::string ExtendedMetadataFields::*field);
    // The keyword text: see mergeSidecarKeywords.
    std::string loadKeywordsWithSidecar(Node<FileNodeData> file);

private:
    ImageCache& m_cache;
};

} // namespace quillo
