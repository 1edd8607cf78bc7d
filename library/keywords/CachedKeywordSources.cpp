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
    return m_metadata.loadKeywordsWithSidecar(file);
}

std::string CachedKeywordSources::loadCachedKeywords(Node<FileNodeData> file)
{
    return m_metadata.loadExtendedMetadata(file).keywords;
}

void CachedKeywordSources::updateCachedKeywords(Node<FileNodeData> file, std::string keywords)
{
    ExtendedMetadataFields fields = m_metadata.loadExtendedMetadata(file);
    fields.keywords = std::move(keywords);
    m_metadata.cache().setMetadata(id(file).id, m_metadata.loadMetadata(file), fields);
}

} // namespace quillo
