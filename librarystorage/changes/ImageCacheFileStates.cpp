/*
 * Answers what was last known of a file from the image cache, finding the cache record by the node
 * ID that the file's runtime ID maps to.
 */
#include "librarystorage/changes/ImageCacheFileStates.h"

#include "cache/imagecache/ImageCache.h"
#include "filesystem/metadata/MetadataTime.h"
#include "librarybase/store/Library.h"

namespace quillo {

std::optional<KnownFileState> ImageCacheFileStates::stateOf(Node<FileNodeData> file) const
{
    const NodeID id = Library::forNode(file.runtimeID()).getNodeID(file.runtimeID());
    const Metadata metadata = m_cache.getMetadata(id.id);
    if (metadata.empty())
        return std::nullopt;
    return KnownFileState{metadata.fileSize, unixNanosecondsOf(metadata.modifiedStdTime)};
}

FixedBytes<16> ImageCacheFileStates::weakChecksumOf(Node<FileNodeData> file) const
{
    const NodeID id = Library::forNode(file.runtimeID()).getNodeID(file.runtimeID());
    try {
        // The URL callback yields an empty URL, so the cache gets no file to read. A failed load
        // ends as the zero checksum, meaning none is recorded.
        return m_cache.loadExtendedMetadata<ImageCache::FieldKind::weakChecksum>(id.id, [] { return URLNode(); });
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace quillo
