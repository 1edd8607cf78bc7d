#include "librarystorage/changes/FolderResolutionStorage.h"

#include <unistd.h>

#include <map>
#include <stdexcept>
#include <unordered_set>

#include "cache/imagecache/ImageCache.h"
#include "core/runtime/WorkerPool.h"
#include "filesystem/checksum/Checksum.h"
#include "librarystorage/changes/CatalogReferences.h"
#include "librarystorage/import/ShoeBoxTarget.h"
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
    std::map<std::uint64_t, std::vector<Node<FileNodeData>>> byFolder;
    for (const auto file : files) {
        const Metadata metadata =
            m_cache ? m_cache->getMetadata(library.getNodeID(file.runtimeID()).id) : Metadata::createEmpty();
        const auto folder = getShoeBoxTargetFolder(library, m_storage.basePath(), metadata, true);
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
    Library& library = m_storage.library();
    std::string failures;
    auto fail = [&](Node<FileNodeData> file, const std::string& message) {
        failures += (failures.empty() ? "" : "\n") + std::string(file.path().view()) + ": " + message;
    };
    std::vector<Node<FileNodeData>> accepted;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto file = files[i];
        const FixedBytes<16> expected = i < expectedWeakChecksums.size() ? expectedWeakChecksums[i] : FixedBytes<16>{};
        const URLNode url = file.tryGetURL();
        if (expected != FixedBytes<16>{} && url && entryExists(url)) {
            try {
                if (calculateWeakChecksum(url.url()) != expected) {
                    fail(file, "The file changed since it was chosen for deletion");
                    continue;
                }
            } catch (const std::exception& e) {
                fail(file, e.what());
                continue;
            }
        }
        accepted.push_back(file);
    }
    if (mode == FileDeletionMode::libraryTrash) {
        try {
            m_storage.moveToLibraryTrash(accepted);
        } catch (const std::exception& e) {
            failures += (failures.empty() ? "" : "\n") + std::string(e.what());
        }
    } else {
        std::unordered_set<std::uint64_t> gone;
        for (const auto file : accepted) {
            try {
                if (const URLNode url = file.tryGetURL(); url && entryExists(url)) {
                    const auto path = url.toNativePath();
                    if (mode == FileDeletionMode::systemTrash)
                        runInWorker([&] { quillo::moveToUserTrash(path); });
                    else if (runInWorker([&] { return ::unlink(path.c_str()); }) != 0)
                        throw std::runtime_error("Could not delete the file");
                }
                gone.insert(file.runtimeID().asInteger());
            } catch (const std::exception& e) {
                fail(file, e.what());
            }
        }
        removeAllReferencesTo(library, gone);
    }
    if (!failures.empty())
        throw std::runtime_error(failures);
}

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
    runInWorker([&] { quillo::moveToUserTrash(path); });
}

} // namespace quillo
