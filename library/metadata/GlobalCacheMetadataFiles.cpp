/*
 * Forwards sidecar lookups and change checks to the global cache, fetching the file's cache node
 * before asking for its sidecar.
 */
#include "library/metadata/GlobalCacheMetadataFiles.h"

#include "cache/globalcache/GlobalCache.h"

namespace quillo {

URLNode GlobalCacheMetadataFiles::getXMPSidecar(URLNode file, bool create)
{
    m_cache.getNode(file, true);
    return m_cache.getXMPSidecar(file, create);
}

void GlobalCacheMetadataFiles::checkForModifications(URLNode file, bool force)
{
    m_cache.checkForModifications(file, force);
}

} // namespace quillo
