#include "library/keywords/CachedKeywordSources.h"

#include "cache/imagecache/ImageCache.h"
#include "librarybase/store/detail/NodeAccess.h"

namespace quillo {

std::vector<NodeID> CachedKeywordSources::cachedFileIDs()
{
    const std::vector<ULID> ids = m_metadata.cache().getAllIDs();
    std::vector<NodeID> result;
    result.reserve(ids.size());
    for (const ULID& ulid : ids)
        result.emplace_back(ulid);
    return result;
}

std::string CachedKeywordSources::loadKeywordsWithSidecar(Node<FileNodeData> file)
{
    // A sidecar that arrived from another device before its content did (its
    // file not here, nothing cached for it) would read as one without keywords.
    if (const auto sidecar = findXMPSidecar(file))
        if (hasFlag(m_metadata.loadMetadata(sidecar).flags, MetadataFlags::inaccessible))
            throw KeywordTextUnknown("its sidecar " + std::string(sidecar.path().view()) + " has not been read yet");
    return m_metadata.loadKeywordsWithSidecar(file);
}

std::string CachedKeywordSources::loadCachedKeywords(Node<FileNodeData> file)
{
    return m_metadata.load<ExtendedMetadataField::Kind::keywords>(file);
}

void CachedKeywordSources::updateCachedKeywords(Node<FileNodeData> file, std::string keywords)
{
    m_metadata.cache().updateExtendedMetadata(id(file).id, ExtendedMetadataField::Kind::keywords,
                                              [&](ExtendedMetadataField& field) {
        field.value.emplace<static_cast<std::size_t>(ExtendedMetadataField::Kind::keywords)>(std::move(keywords));
    });
}

} // namespace quillo
