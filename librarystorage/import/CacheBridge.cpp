/*
 * Forwards an import's cache reads and copies to the caches its caller passes in, holding no state
 * of its own.
 */
#include "librarystorage/import/CacheBridge.h"

#include <algorithm>

#include "cache/globalcache/GlobalCache.h"
#include "cache/imagecache/ImageCache.h"

namespace quillo {

SourceCacheData readSourceCacheData(GlobalCache& cache, URLNode source)
{
    // The recheck comes before both reads, so that they see the entry as it leaves it.
    cache.checkForModifications(source, false);
    SourceCacheData data;
    data.metadata = cache.loadMetadata(source);
    const auto weak = cache.loadExtendedMetadata(source).weakChecksum;
    std::copy(weak.begin(), weak.end(), data.weakChecksum.begin());
    return data;
}

Metadata loadMetadataWithSidecar(GlobalCache& cache, URLNode source) { return cache.loadMetadataWithSidecar(source); }

Metadata cachedFileMetadata(ImageCache& cache, const ULID& id, URLNode url)
{
    return cache.loadMetadata(id, [url] { return url; });
}

void copySourceCacheData(GlobalCache& cache, URLNode source, ImageCache& target, const ULID& targetId, bool keepSource)
{
    const ULID id = cache.getNode(source, false);
    // A default id ends the call: nothing is copied or dropped.
    if (id == ULID())
        return;
    target.copyFrom(targetId, cache.imageCache(), id);
    // Dropped last, because the copy reads by the node's id.
    if (!keepSource)
        cache.dropNode(source);
}

} // namespace quillo
