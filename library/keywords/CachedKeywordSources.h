#pragma once
// The keyword refresh's reads and writes served by a library's image cache,
// the XMP sidecar deciding the user's keywords.
#include "library/keywords/KeywordSources.h"
#include "library/sidecar/SidecarMetadata.h"

namespace quillo {

class CachedKeywordSources : public KeywordSources {
public:
    // Neither is owned.
    CachedKeywordSources(Library& library, ImageCache& cache) : m_library(library), m_metadata(cache) {}

    Library& library() override { return m_library; }
    std::vector<NodeID> cachedFileIDs() override;
    std::string loadKeywordsWithSidecar(Node<FileNodeData> file) override;
    std::string loadCachedKeywords(Node<FileNodeData> file) override;
    void updateCachedKeywords(Node<FileNodeData> file, std::string keywords) override;

private:
    Library& m_library;
    SidecarMetadata m_metadata;
};

} // namespace quillo
