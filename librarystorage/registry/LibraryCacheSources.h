#pragma once
// What the library features read of a loaded library's files, answered from
// its image cache: weak image IDs, document IDs, keyword texts, metadata and
// the last known size and time of each file for the change scan.
#include "cache/imagecache/ImageCache.h"
#include "library/keywords/KeywordSources.h"
#include "library/relations/FileRelationSources.h"
#include "librarystorage/changes/KnownFileStates.h"
#include "librarystorage/storage/LibraryFeatures.h"

namespace quillo::registry {

class LibraryCacheSources final : public FileRelationSources,
                                  public KeywordSources,
                                  public LibraryFeatures,
                                  public KnownFileStates {
public:
    LibraryCacheSources(Library& library, DuplicateDetector& duplicates, ImageCache& cache);

    Library& library() override { return m_library; }
    DuplicateDetector& duplicateDetector() override { return m_duplicates; }
    std::uint32_t loadWeakImageID(Node<FileNodeData> file) override;
    CachedDocumentIDs loadDocumentIDs(Node<FileNodeData> file) override;
    MetadataBytes16 loadOriginalDocumentIDWithSidecar(Node<FileNodeData> file) override;
    EditIdentity loadEditIdentityWithSidecar(Node<FileNodeData> file) override;
    Metadata loadMetadataWithSidecar(Node<FileNodeData> file) override;

    std::vector<NodeID> cachedFileIDs() override;
    std::string loadKeywordsWithSidecar(Node<FileNodeData> file) override;
    std::string loadCachedKeywords(Node<FileNodeData> file) override;
    void updateCachedKeywords(Node<FileNodeData> file, std::string keywords) override;

    void computeFileRelations(RuntimeNodeID container, FileRelationComputationMode mode) override;

    // The cached size and modification time, when the file on disk still
    // shows them (the cache keeps times to 100 ns).
    std::optional<KnownFileState> stateOf(Node<FileNodeData> file) const override;

private:
    ExtendedMetadataFields extended(Node<FileNodeData> file);

    Library& m_library;
    DuplicateDetector& m_duplicates;
    ImageCache& m_cache;
};

} // namespace quillo::registry
