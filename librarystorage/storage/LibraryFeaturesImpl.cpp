#include "librarystorage/storage/LibraryFeaturesImpl.h"

#include "library/keywords/CachedKeywordSources.h"
#include "library/keywords/KeywordTree.h"
#include "library/relations/CachedFileRelationSources.h"

namespace quillo {

void LibraryFeaturesImpl::computeFileRelations(RuntimeNodeID container, FileRelationComputationMode mode)
{
    CachedFileRelationSources sources(m_storage.library(), m_storage.duplicateDetector(), m_cache);
    quillo::computeFileRelations(sources, container, mode);
}

FileRelationNode LibraryFeaturesImpl::addRelation(FileNode from, FileNode to, FileRelation relation)
{
    return quillo::addRelation(m_storage.library(), from, to, relation);
}

void LibraryFeaturesImpl::computeAllFileRelations(FileRelationComputationMode mode)
{
    CachedFileRelationSources sources(m_storage.library(), m_storage.duplicateDetector(), m_cache);
    quillo::computeFileRelations(sources, mode);
}

void LibraryFeaturesImpl::refreshKeywords()
{
    CachedKeywordSources sources(m_storage.library(), m_cache);
    quillo::refreshKeywords(sources);
}

} // namespace quillo
