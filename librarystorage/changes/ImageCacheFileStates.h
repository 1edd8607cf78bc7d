#pragma once
// The last known sizes and times of a library's files, as its image cache
// holds them in memory.
#include "librarystorage/changes/KnownFileStates.h"

namespace quillo {

class ImageCache;

class ImageCacheFileStates final : public KnownFileStates {
public:
    explicit ImageCacheFileStates(ImageCache& cache) : m_cache(cache) {}
    std::optional<KnownFileState> stateOf(Node<FileNodeData> file) const override;
    // What the cache holds; the file is not read.
    FixedBytes<16> weakChecksumOf(Node<FileNodeData> file) const override;

private:
    ImageCache& m_cache;
};

} // namespace quillo
