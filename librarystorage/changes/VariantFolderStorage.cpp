/*
 * Answers the variant checks from a folder library by forwarding to its storage, and takes
 * modification times from the image cache instead of the disk.
 */
#include "librarystorage/changes/VariantFolderStorage.h"

#include <stdexcept>

#include "cache/imagecache/ImageCache.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"

namespace quillo {

Library& VariantFolderStorage::library()
{
    return m_storage.library();
}

LibraryFeatures& VariantFolderStorage::features()
{
    // Null features are accepted at construction and fail only here; cleanUpEditedFiles does not
    // ask for them and works without.
    if (!m_features)
        throw std::runtime_error("The library has no features to check variants with");
    return *m_features;
}

std::optional<std::int64_t> VariantFolderStorage::modifiedTime(Node<FileNodeData> file)
{
    const Metadata metadata = m_imageCache.getMetadata(m_storage.library().getNodeID(file.runtimeID()).id);
    // Without cached metadata the time is unknown, which makes sourceCandidates skip the file.
    if (metadata.empty())
        return std::nullopt;
    return metadata.modifiedStdTime;
}

void VariantFolderStorage::checkForChanges(const std::vector<Node<FileNodeData>>& files)
{
    m_storage.checkForChanges(files);
}

void VariantFolderStorage::deleteFiles(const std::vector<Node<FileNodeData>>& files, FileDeletionMode mode,
                                       const std::vector<FixedBytes<16>>& expectedWeakChecksums)
{
    m_storage.deleteFiles(files, mode, expectedWeakChecksums);
}

} // namespace quillo
