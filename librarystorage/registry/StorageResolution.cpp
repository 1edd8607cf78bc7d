/*
 * Carries out file resolutions on a library's folder storage: moving into the shoe box,
 * duplicating and deleting. The storage is held by reference and must outlive this object.
 */
#include "librarystorage/registry/StorageResolution.h"

#include <stdexcept>

#include "filesystem/checksum/Checksum.h"
#include "librarystorage/import/ShoeBoxTarget.h"

namespace quillo::registry {

StorageResolution::StorageResolution(BramoLibraryStorageFolder& storage, MetadataOf metadata)
    : m_storage(storage), m_metadata(std::move(metadata))
{
}

void StorageResolution::moveIntoShoeBox(const std::vector<Node<FileNodeData>>& files)
{
    for (Node<FileNodeData> file : files) {
        // The target depends on the file's own metadata, so each file is placed and moved singly;
        // if one throws, those before it have already moved.
        auto folder = getShoeBoxTargetFolder(m_storage.library(), m_storage.basePath(), m_metadata(file), true);
        m_storage.moveTo({file}, folder);
    }
}

Node<FileNodeData> StorageResolution::duplicate(Node<FileNodeData> file)
{
    return m_storage.duplicate(file, file.path().view());
}

void StorageResolution::deleteFiles(const std::vector<Node<FileNodeData>>& files, FileDeletionMode,
                                    const std::vector<FixedBytes<16>>& expectedWeakChecksums)
{
    static const FixedBytes<16> unchecked{};
    for (std::size_t i = 0; i < files.size() && i < expectedWeakChecksums.size(); ++i) {
        // An all-zero checksum means that this file is not to be checked.
        if (expectedWeakChecksums[i] == unchecked)
            continue;
        URLNode url = files[i].tryGetURL();
        if (!url || calculateWeakChecksum(url.url()) != expectedWeakChecksums[i])
            throw std::runtime_error("File changed since it was checked: " + (url ? url.toString() : std::string()));
    }
    // Reached only after the whole loop has passed, so a mismatch leaves all the files in place.
    m_storage.moveToLibraryTrash(files);
}

} // namespace quillo::registry
