/*
 * Carries out the file and container operations of change resolution by passing them to the
 * library's folder storage. It adds three things of its own: files bound for the shoe box are
 * grouped by target folder, a failed catalog write becomes an exception, and moving to the user's
 * trash runs on a worker.
 */
#include "librarystorage/changes/FolderResolutionStorage.h"

#include <map>
#include <stdexcept>

#include "cache/imagecache/ImageCache.h"
#include "core/runtime/WorkerPool.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/storage/ContainerAccess.h"
#include "librarystorage/storage/UserTrash.h"

namespace quillo {

Library& FolderResolutionStorage::library()
{
    return m_storage.library();
}

URLNode FolderResolutionStorage::basePath() const
{
    return m_storage.basePath();
}

void FolderResolutionStorage::moveIntoShoeBox(const std::vector<Node<FileNodeData>>& files)
{
    Library& library = m_storage.library();
    // Grouped by the target's runtime ID, so each folder gets a single move. Three files of which
    // two share a target lead to two moveTo calls.
    std::map<std::uint64_t, std::vector<Node<FileNodeData>>> byFolder;
    for (const auto file : files) {
        const Metadata metadata =
            m_cache ? m_cache->getMetadata(library.getNodeID(file.runtimeID()).id) : Metadata::createEmpty();
        // All targets are determined before the first file is moved.
        const auto folder = m_storage.getShoeBoxTargetFolder(metadata, true);
        byFolder[folder.runtimeID().asInteger()].push_back(file);
    }
    for (const auto& [folder, group] : byFolder)
        m_storage.moveTo(group, Node<ShoeBoxFolderNodeData>(RuntimeNodeID::fromInteger(folder)));
}

Node<FileNodeData> FolderResolutionStorage::duplicate(Node<FileNodeData> file)
{
    return m_storage.duplicate(file, file.path().view());
}

void FolderResolutionStorage::deleteFiles(const std::vector<Node<FileNodeData>>& files, FileDeletionMode mode,
                                          const std::vector<FixedBytes<16>>& expectedWeakChecksums)
{
    m_storage.deleteFiles(files, mode, expectedWeakChecksums);
}

// The storage reports failure by its return value. Throwing here keeps a caller from carrying on
// as if the catalog were on disk.
void FolderResolutionStorage::storeCatalogFile(Node<EventNodeData> event)
{
    if (!m_storage.storeEventFile(event))
        throw std::runtime_error("Could not write the event's catalog file");
}

void FolderResolutionStorage::storeCatalogFile(Node<ShoeBoxFolderNodeData> folder)
{
    if (!m_storage.storeShoeBoxFolderFile(folder))
        throw std::runtime_error("Could not write the shoe-box folder's catalog file");
}

void FolderResolutionStorage::moveTo(const std::vector<Node<FileNodeData>>& files, Node<EventNodeData> event)
{
    m_storage.moveTo(files, event);
}

void FolderResolutionStorage::moveTo(const std::vector<Node<FileNodeData>>& files,
                                     Node<ShoeBoxFolderNodeData> folder)
{
    m_storage.moveTo(files, folder);
}

void FolderResolutionStorage::deleteEvent(Node<EventNodeData> event)
{
    m_storage.deleteEventToLibraryTrash(event);
}

void FolderResolutionStorage::moveToUserTrash(URLNode item)
{
    const auto path = item.toNativePath();
    // The qualified name is needed because this method hides the free function. The lambda holds
    // path by reference, which relies on runInWorker returning only after the work is done.
    runInWorker([&] { quillo::moveToUserTrash(path); });
}

} // namespace quillo
