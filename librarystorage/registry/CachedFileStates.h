#pragma once
// The last known size and time of each file of a loaded library, answered
// from its image cache for the change scan.
#include "cache/imagecache/ImageCache.h"
#include "librarybase/store/Library.h"
#include "librarystorage/changes/KnownFileStates.h"

namespace quillo::registry {

class CachedFileStates final : public KnownFileStates {
public:
    // Neither is owned.
    CachedFileStates(Library& library, ImageCache& cache) : m_library(library), m_cache(cache) {}

    // The cached size and modification time, when the file on disk still
    // shows them (the cache keeps times to 100 ns).
    std::optional<KnownFileState> stateOf(Node<FileNodeData> file) const override;

private:
    Library& m_library;
    ImageCache& m_cache;
};

} // namespace quillo::registry
