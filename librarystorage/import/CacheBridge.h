#pragma once
// The cache calls of an import, kept apart from the node-store headers
// (the image model's names clash with theirs).
#include "filesystem/ULID.h"
#include "filesystem/checksum/Checksum.h"
#include "filesystem/metadata/Metadata.h"
#include "filesystem/url/URLNode.h"

namespace quillo {

class GlobalCache;
class ImageCache;

struct SourceCacheData {
    Metadata metadata;
    WeakChecksum weakChecksum{};
};

// Rechecks the source and reads its metadata and weak checksum.
SourceCacheData readSourceCacheData(GlobalCache& cache, URLNode source);
Metadata loadMetadataWithSidecar(GlobalCache& cache, URLNode source);
// A library file's metadata as its image cache holds it, read from `url`
// when the cache has none.
Metadata cachedFileMetadata(ImageCache& cache, const ULID& id, URLNode url);
// Copies what the global cache holds for the source under the new id;
// forgets the source unless it is kept.
void copySourceCacheData(GlobalCache& cache, URLNode source, ImageCache& target, const ULID& targetId, bool keepSource);

} // namespace quillo
