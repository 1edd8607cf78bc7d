#pragma once
// The library features of a loaded folder library: file relations and
// keywords computed from its image cache and its files' XMP sidecars, and
// the XMP reads and sidecar writes of variant detection.
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/storage/LibraryFeatures.h"

namespace quillo {

class ImageCache;

class LibraryFeaturesImpl final : public LibraryFeatures {
public:
    // Neither is owned; both outlive this object.
    LibraryFeaturesImpl(BramoLibraryStorageFolder& storage, ImageCache& cache) : m_storage(storage), m_cache(cache) {}

    // Never throws; failures are logged.
    void computeFileRelations(RuntimeNodeID container, FileRelationComputationMode mode) override;

    // The file's own XMP overlaid by its sidecar's.
    XMPFields readXMPFields(Node<FileNodeData> file) override;
    // Merges into the sidecar (a new one is made beside the file and joins
    // its container), refreshes the sidecar's cache entry and checks it for
    // changes. Throws "Failed to create XMP sidecar for <url>" when none can be made.
    void mergeIntoXMPSidecar(Node<FileNodeData> file, const XMPFields& fields) override;
    void giveDocumentIDs(Node<FileNodeData> file) override;
    // Both files must belong to the storage's library.
    void addFileRelation(Node<FileNodeData> from, Node<FileNodeData> to, FileRelation relation) override;

    // The file's sidecar; with `create` a missing one is made beside the
    // file. Null when there is none; failures to make one are logged.
    Node<FileNodeData> getXMPSidecar(Node<FileNodeData> file, bool create);
    Node<FileNodeData> sidecarOf(Node<FileNodeData> file, bool create) override { return getXMPSidecar(file, create); }

    // Every event and shoe-box folder. Never throws.
    void computeAllFileRelations(FileRelationComputationMode mode);
    // Rebuilds the keyword tree from the cached keyword texts. Never throws.
    void refreshKeywords();

private:
    Node<FileNodeData> createXMPSidecar(Node<FileNodeData> file);

    BramoLibraryStorageFolder& m_storage;
    ImageCache& m_cache;
};

} // namespace quillo
