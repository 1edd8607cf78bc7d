#pragma once
// The global cache as the metadata access of a library reaches it.
#include "library/metadata/GlobalMetadataFiles.h"

namespace quillo {

class GlobalCache;

class GlobalCacheMetadataFiles : public GlobalMetadataFiles {
public:
    explicit GlobalCacheMetadataFiles(GlobalCache& cache) : m_cache(cache) {}

    // The file gets its cache entry first; the global cache makes no
    // sidecars, so `create` only looks on disk again.
    URLNode getXMPSidecar(URLNode file, bool create) override;
    void checkForModifications(URLNode file, bool force) override;

private:
    GlobalCache& m_cache;
};

} // namespace quillo
